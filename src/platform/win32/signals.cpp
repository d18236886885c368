/*
 * A manual-reset event, made on first use, carries a stop request: console Ctrl+C, Ctrl+Break or
 * close, or raise_stop_signal, sets it, and every waiter then returns.
 */
#include "platform/signals.hpp"

#include <windows.h>

namespace tw::platform {

namespace {

HANDLE stop_event() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_stop(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        ::SetEvent(stop_event());
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void block_stop_signals() {
    // Creates the event before the handler can ever need it.
    stop_event();
    ::SetConsoleCtrlHandler(on_console_stop, TRUE);
}

void wait_for_stop_signal() { ::WaitForSingleObject(stop_event(), INFINITE); }

void raise_stop_signal() { ::SetEvent(stop_event()); }

}  // namespace tw::platform
