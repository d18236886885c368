#include "app/windowed.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/dump.hpp"
#include "app/page_state.hpp"
#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "report/commands.hpp"
#include "shell/browser/browser_shell.hpp"
#include "shell/host.hpp"
#include "shell/window_loader.hpp"

namespace tw::app {
namespace {

// Said on standard error, and in a message box where no one reads that (a
// Windows program started from Explorer).
int failure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    platform::show_failure_message(text);
    return kExitFailure;
}

std::string env(const char* name) { return platform::environment_variable(name).value_or(""); }

// The whole text as a decimal number, or nothing.
std::optional<unsigned> whole_number(const std::string& text) {
    unsigned value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int run_windowed() {
    const std::string ui = env("TARNWELL_UI");
    if (!ui.empty() && ui != "browser" && ui != "window")
        return failure("error while running tarnwell: TARNWELL_UI must be \"window\" or \"browser\", not \"" +
                       ui + "\"");
#ifdef _WIN32
    // No window module on Windows (no embedded web view to be had), and no
    // module beside the executable is ever loaded: the browser shell it is.
    if (ui == "window")
        return failure(
            "error while running tarnwell: this build has no window of its own; use TARNWELL_UI=browser");
#else
    // The window where a display can be opened; the browser shell elsewhere,
    // unless the window was asked for by name.
    if (ui == "window" || (ui.empty() && platform::display_available())) {
        auto window = shell::WindowModule::load();
        if (!window) {
            if (ui == "window")
                return failure("error while running tarnwell: " + window.error() +
                               "; use TARNWELL_UI=browser");
        } else if ((*window)->open_display()) {
            shell::Host host(all_commands(), {.shell_clipboard = true,
                                              .dialog_folder = [] { return report::default_report_dir(); },
                                              .page_lang = starting_page_lang});
            if (auto r = (*window)->run(host); !r)
                return failure("error while running tarnwell: " + r.error());
            return kExitOk;
        } else if (ui == "window") {
            return failure(
                "error while running tarnwell: cannot open a display for the window (set DISPLAY, or use "
                "TARNWELL_UI=browser)");
        }
    }
#endif

    shell::BrowserShellOptions options;
    if (const std::string port = env("TARNWELL_PORT"); !port.empty()) {
        const std::optional<unsigned> value = whole_number(port);
        if (!value || *value > 65535)
            return failure("error while running tarnwell: TARNWELL_PORT must be a port number, not \"" +
                           port + "\"");
        options.port = static_cast<uint16_t>(*value);
    }
    options.open_browser = env("TARNWELL_OPEN_BROWSER") != "0";
#ifdef _WIN32
    // A program of the GUI subsystem has no console to be stopped from:
    // closing the browser ends it, as closing the window does elsewhere.
    // TARNWELL_PAGE_WAIT_MS: how long it waits for a page (30 s).
    options.end_without_pages = std::chrono::milliseconds(30000);
    if (const std::string wait = env("TARNWELL_PAGE_WAIT_MS"); !wait.empty()) {
        const std::optional<unsigned> value = whole_number(wait);
        if (!value)
            return failure("error while running tarnwell: TARNWELL_PAGE_WAIT_MS must be a number, not \"" +
                           wait + "\"");
        options.end_without_pages = std::chrono::milliseconds(*value);
    }
#endif

    // Before the host starts its threads, so that only the thread that
    // waits for them takes SIGINT and SIGTERM.
    platform::block_stop_signals();
    bridge::CommandTable commands = all_commands();
    shell::add_browser_commands(commands);
    shell::HostOptions host_options = shell::browser_host_options();
    host_options.page_lang = starting_page_lang;
    shell::Host host(commands, std::move(host_options));
    if (auto r = shell::run_browser_shell(host, options); !r)
        return failure("error while running tarnwell: " + r.error());
    return kExitOk;
}

}  // namespace tw::app
