// The windowed mode: the page in a shell chosen by TARNWELL_UI.
#pragma once

#include "app/launch.hpp"

namespace tw::app {

// Runs the chosen shell until it ends, its page given `start`; returns the
// process exit code. While another start of the same user (and data
// folder) runs, hands `start` over to it instead and ends.
int run_windowed(const StartRequest& start);

}  // namespace tw::app
