// The scan commands alone, for the engine's suites.
#include "scan/commands.hpp"
#include "support/bridge_client.hpp"

namespace tw::test {

bridge::CommandTable test_commands() {
    bridge::CommandTable table;
    scan::add_scan_commands(table);
    return table;
}

}  // namespace tw::test
