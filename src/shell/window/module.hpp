// The entry points of the window module (C names, looked up at run time).
#pragma once

#include <stddef.h>

#include "shell/window/api.h"

#define TARNWELL_WINDOW_EXPORT __attribute__((visibility("default")))

extern "C" {

// 1 when a display could be opened.
TARNWELL_WINDOW_EXPORT int tarnwell_window_open_display(void);
// Runs the window; 1 when it ended normally, else 0 with the reason in
// `error`.
TARNWELL_WINDOW_EXPORT int tarnwell_window_run(const tw_host_api* host, char* error, size_t error_size);

}  // extern "C"
