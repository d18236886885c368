// The window shell as a module that the executable loads only for the
// window, so that the dump mode and the browser shell never load GTK or
// WebKit.
#include "shell/window/module.hpp"

#include "shell/window/window_shell.hpp"

extern "C" {

int tarnwell_window_open_display() { return tw::shell::open_display() ? 1 : 0; }

int tarnwell_window_run(const tw::bridge::CommandTable* commands, void (*on_error)(const char*, void*), void* context) {
    auto r = tw::shell::run_window_shell(*commands);
    if (r) return 1;
    on_error(r.error().c_str(), context);
    return 0;
}

}  // extern "C"
