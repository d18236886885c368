// The scan commands and the index's, for the engine's suites.
#include "index/commands.hpp"
#include "scan/commands.hpp"
#include "support/bridge_client.hpp"

namespace tw::test {

bridge::CommandTable test_commands() {
    bridge::CommandTable table;
    scan::add_scan_commands(table);
    index::add_index_commands(table);
    return table;
}

}  // namespace tw::test
