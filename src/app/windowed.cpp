#include "app/windowed.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/dump.hpp"
#include "app/page_state.hpp"
#include "base/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/hash.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"
#include "platform/signals.hpp"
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

// The channel's name: one running instance per data folder, so that runs
// with a data folder of their own (tests, say) stay apart.
std::string instance_name() {
    auto digest = platform::hmac_sha256("tarnwell-instance", platform::app_data_dir());
    return "tarnwell-" + (digest
                              ? hex_text(std::string_view(reinterpret_cast<const char*>(digest->data()), 8))
                              : std::string("instance"));
}

// What the running instance does with a later start's hand-over: set while
// a shell runs, by the thread that runs it.
struct HandoverTarget {
    std::mutex mutex;
    std::condition_variable set;
    std::function<HandoverAnswer(const Handover&)> take;

    void assign(std::function<HandoverAnswer(const Handover&)> f) {
        std::lock_guard lock(mutex);
        take = std::move(f);
        set.notify_all();
    }

    // A shell that is still starting gets a moment.
    std::string answer(std::string request) {
        auto handover = read_handover(std::move(request));
        if (!handover) return "{}";
        std::unique_lock lock(mutex);
        set.wait_for(lock, std::chrono::seconds(5), [&] { return bool(take); });
        if (!handover->start.empty()) push_start_request(handover->start);
        return take ? handover_answer_text(take(*handover)) : "{}";
    }
};

// A later start: the running instance takes `start` and brings its page up;
// this one opens the browser on it where the running one asks, or prints
// its address. Nothing when no instance answered.
std::optional<int> hand_over(const std::string& name, const StartRequest& start) {
    const bool open_browser = env("TARNWELL_OPEN_BROWSER") != "0";
    auto text = platform::ask_running_instance(name, handover_text({start, open_browser}));
    if (!text) return std::nullopt;
    auto answer = read_handover_answer(std::move(*text));
    if (!answer) return std::nullopt;
    if (!answer->open_file.empty()) {
        if (auto opened = platform::open_in_web_browser(answer->open_file); !opened)
            return failure("error while running tarnwell: cannot open the web browser: " + opened.error());
    } else if (!answer->address.empty()) {
        platform::OutputFile out = platform::standard_output();
        if (!out.write_all(answer->address + "\n")) return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int run_windowed(const StartRequest& start) {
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
#endif

    // The first start holds the claim; a later one hands over and ends. An
    // instance that cannot be reached leaves this one to run on its own.
    const std::string name = instance_name();
    HandoverTarget target;  // outlives the channel, whose thread uses it
    std::optional<platform::InstanceChannel> channel;
    if (auto claimed = platform::InstanceChannel::claim(name); claimed && *claimed) {
        channel = std::move(**claimed);
    } else if (claimed) {
        if (auto handed = hand_over(name, start)) return *handed;
    }
    if (channel) channel->serve([&target](std::string request) { return target.answer(std::move(request)); });
    if (!start.empty()) push_start_request(start);

#ifndef _WIN32
    // The window where a display can be opened; the browser shell elsewhere,
    // unless the window was asked for by name.
    if (ui == "window" || (ui.empty() && platform::display_available())) {
        auto window = shell::WindowModule::load();
        if (!window) {
            if (ui == "window")
                return failure("error while running tarnwell: " + window.error() +
                               "; use TARNWELL_UI=browser");
        } else if ((*window)->open_display()) {
            shell::Host host(all_commands(), {.page_lang = starting_page_lang});
            // The page takes the start; the window comes forward with the
            // event.
            target.assign([&host](const Handover&) {
                host.emit("start-request", "{}");
                return HandoverAnswer{};
            });
            auto r = (*window)->run(host, [] { return report::default_report_dir(); });
            target.assign(nullptr);
            if (!r) return failure("error while running tarnwell: " + r.error());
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
    // Another start gets a tab of its own, which takes its start.
    options.serving = [&target](shell::PageOpener opener) {
        if (!opener) {
            target.assign(nullptr);
            return;
        }
        target.assign([opener = std::move(opener)](const Handover& h) {
            auto opening = opener(h.open_browser);
            if (!opening) return HandoverAnswer{};
            return HandoverAnswer{opening->address, opening->open_file};
        });
    };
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
