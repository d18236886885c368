// The stop request from outside: SIGINT and SIGTERM, or a console's stop
// event on Windows.
#pragma once

namespace tw::platform {

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts
// afterwards, so that wait_for_stop_signal can take them.
void block_stop_signals();
// Waits for SIGINT or SIGTERM.
void wait_for_stop_signal();
// Stops the program as SIGTERM (Windows: a console's stop event) does: the
// thread in wait_for_stop_signal returns.
void raise_stop_signal();

}  // namespace tw::platform
