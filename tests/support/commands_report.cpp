// The report and snapshot commands, for the suites of what stands on the
// result model.
#include "report/commands.hpp"
#include "snapshot/commands.hpp"
#include "support/bridge_client.hpp"

namespace tw::test {

bridge::CommandTable test_commands() {
    bridge::CommandTable table;
    report::add_report_commands(table);
    snapshot::add_snapshot_commands(table);
    return table;
}

}  // namespace tw::test
