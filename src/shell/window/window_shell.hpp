// The window shell: one GTK window holding a WebKitGTK web view with the
// page, served through the tarnwell: scheme; everything else is the host's.
#pragma once

#include <string>

#include "shell/window/api.h"

namespace tw::window {

// Connects to the display; false when there is none to open a window on.
bool open_display();
// Runs the window until it is closed (or SIGINT/SIGTERM); the host is
// stopped before this returns. open_display must have succeeded.
bool run_window(const tw_host_api& host, std::string& error);

}  // namespace tw::window
