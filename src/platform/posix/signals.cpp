#include "platform/signals.hpp"

#include <signal.h>
#include <unistd.h>

namespace tw::platform {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal() {
    const sigset_t set = stop_signals();
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
}

// Sent to the process, not the calling thread, so that the waiting thread
// takes it.
void raise_stop_signal() { ::kill(::getpid(), SIGTERM); }

}  // namespace tw::platform
