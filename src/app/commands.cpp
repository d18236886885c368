/*
 * Builds the single command table the page can call by letting each subsystem append its own
 * commands in a fixed order: scan, index, desktop, report, snapshot, ads, the probe, page state
 * and start requests.
 */
#include "app/commands.hpp"

#include "ads/commands.hpp"
#include "app/launch.hpp"
#include "app/page_state.hpp"
#include "bridge/probe.hpp"
#include "desktop/commands.hpp"
#include "index/commands.hpp"
#include "report/commands.hpp"
#include "scan/commands.hpp"
#include "snapshot/commands.hpp"

namespace tw::app {

bridge::CommandTable all_commands() {
    bridge::CommandTable table;
    scan::add_scan_commands(table);
    index::add_index_commands(table);
    desktop::add_desktop_commands(table);
    report::add_report_commands(table);
    snapshot::add_snapshot_commands(table);
    ads::add_ads_commands(table);
    bridge::add_probe_command(table);
    add_page_state_commands(table);
    add_start_commands(table);
    return table;
}

}  // namespace tw::app
