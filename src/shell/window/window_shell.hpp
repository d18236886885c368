// The window shell: one GTK window holding a WebKitGTK web view with the
// page, served from the executable through the tarnwell: scheme.
#pragma once

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::shell {

// Connects to the display; false when there is none to open a window on.
bool open_display();
// Runs the window until it is closed (or SIGINT/SIGTERM). open_display must
// have succeeded.
Result<void> run_window_shell(const bridge::CommandTable& commands);

}  // namespace tw::shell
