// The windowed mode: the page in a shell chosen by TARNWELL_UI.
#pragma once

namespace tw::app {

// Runs the chosen shell until it ends; returns the process exit code.
int run_windowed();

}  // namespace tw::app
