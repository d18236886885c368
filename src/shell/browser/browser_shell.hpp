// The browser shell: the page for any browser, served on the loopback
// interface (shell/browser/server.hpp) under a name of this run's own.
// Every tab's connection must prove that it knows the run's secret;
// requests for another Host or from another Origin are refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/host.hpp"

namespace tw::shell {

// What another start needs to bring the page up again: the address with the
// secret, and (where asked for) a private file that leads a browser there.
struct PageOpening {
    std::string address;
    std::string open_file;
};
using PageOpener = std::function<Result<PageOpening>(bool with_file)>;

struct BrowserShellOptions {
    // TARNWELL_PORT; without it, the user's own port (shell/browser/port.hpp).
    // 0: any free port.
    std::optional<uint16_t> port;
    bool open_browser = true;
    // Where closing the browser ends the program, as closing the window
    // does (Windows, where the program has no console of its own to stop
    // it from): how long it waits for a page.
    std::optional<std::chrono::milliseconds> end_without_pages;
    // Given the opener once the page is served, and an empty one before the
    // shell ends (from the thread that runs the shell).
    std::function<void(PageOpener)> serving;
};

// What the host of the browser shell is made with: every call on a thread of
// its own.
HostOptions browser_host_options();
// The browser shell's own commands, added to the host's table.
void add_browser_commands(bridge::CommandTable& table);

// Serves until SIGINT or SIGTERM (Ctrl-C or a console's closing on
// Windows), or, where asked, until no page has been connected for a while.
// The page's address is the one line written to standard output, with the
// secret only when no browser was opened; the browser that the program
// opens gets the secret through a private file, never in an argument.
Result<void> run_browser_shell(Host& host, const BrowserShellOptions& options);

}  // namespace tw::shell
