// Every command of the program, for the suites of the program as a whole.
#include "app/commands.hpp"
#include "support/bridge_client.hpp"

namespace tw::test {

bridge::CommandTable test_commands() { return app::all_commands(); }

}  // namespace tw::test
