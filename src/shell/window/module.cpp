// The window shell as a module that the executable loads only for the
// window, so that the dump mode and the browser shell never load GTK or
// WebKit.
#include "shell/window/module.hpp"

#include <cstring>
#include <string>

#include "shell/window/window_shell.hpp"

extern "C" {

int tarnwell_window_open_display(void) { return tw::window::open_display() ? 1 : 0; }

int tarnwell_window_run(const tw_host_api* host, char* error, size_t error_size) {
    std::string why;
    if (!host || host->version != TW_WINDOW_API_VERSION) {
        why = "the window module does not match this program";
    } else if (tw::window::run_window(*host, why)) {
        return 1;
    }
    if (error && error_size) {
        const size_t n = why.size() < error_size - 1 ? why.size() : error_size - 1;
        std::memcpy(error, why.data(), n);
        error[n] = '\0';
    }
    return 0;
}

}  // extern "C"
