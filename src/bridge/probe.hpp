// probe: leaves its tag in the file that TARNWELL_PROBE_FILE names, which
// shows that a call went through the bridge to the backend.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::bridge {

Result<void> probe(std::string_view tag);
void add_probe_command(CommandTable& table);

}  // namespace tw::bridge
