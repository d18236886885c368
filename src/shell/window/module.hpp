// The entry points of the window module (C names, looked up at run time).
#pragma once

#include "bridge/dispatcher.hpp"

#define TARNWELL_WINDOW_EXPORT __attribute__((visibility("default")))

extern "C" {

// 1 when a display could be opened.
TARNWELL_WINDOW_EXPORT int tarnwell_window_open_display();
// Runs the window; 1 when it ended normally, else 0 after on_error.
TARNWELL_WINDOW_EXPORT int tarnwell_window_run(const tw::bridge::CommandTable* commands, void (*on_error)(const char*, void*), void* context);

}  // extern "C"
