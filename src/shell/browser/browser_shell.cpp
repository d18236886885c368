#include "shell/browser/browser_shell.hpp"

#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"
#include "platform/signals.hpp"
#include "shell/browser/handover.hpp"
#include "shell/browser/limits.hpp"
#include "shell/browser/port.hpp"
#include "shell/browser/server.hpp"
#include "shell/page.hpp"

namespace tw::shell {
namespace {

Result<ServedPage> served_page() {
    const PageAssets assets = page_assets();
    auto html = decompress_page(assets);
    if (!html) return std::move(html).take_error();
    const EmbeddedScript* bridge = find_script(assets, "browser_bridge");
    if (!bridge) return fail("the browser bridge script is missing from the build");
    const EmbeddedScript* icon = find_script(assets, "icon");
    return ServedPage{std::move(*html), assets.page_script_hash, std::string(bridge->text), bridge->sha256,
                      icon ? std::string(icon->text) : std::string()};
}

}  // namespace

HostOptions browser_host_options() {
    HostOptions options;
    options.thread_per_call = true;
    return options;
}

Result<void> run_browser_shell(Host& host, const BrowserShellOptions& options) {
    // Before any thread of the shell exists, so that only the waiting thread
    // takes them.
    platform::block_stop_signals();
    platform::ignore_broken_pipe();
    // A results of hundreds of megabytes passes through for each scan and
    // export: its memory goes back once it is sent.
    platform::return_large_blocks_at_once();

    auto page = served_page();
    if (!page) return std::move(page).take_error();
    auto secret_bytes = platform::random_bytes(32);
    if (!secret_bytes) return std::move(secret_bytes).take_error();
    const std::string secret = hex_text(*secret_bytes);

    // A name no one has served a page under before: a new one every run.
    auto label_bytes = platform::random_bytes(16);
    if (!label_bytes) return std::move(label_bytes).take_error();
    const std::string label = "tw" + hex_text(*label_bytes);

    Server server(host, std::move(*page), secret, label);
    const std::vector<uint16_t> ports =
        options.port ? std::vector<uint16_t>{*options.port} : default_ports(platform::user_number());
    auto port = server.listen(ports);
    if (!port) return std::move(port).take_error();
    const std::string origin = "http://" + label + ".localhost:" + std::to_string(*port);

    std::optional<HandoverFile> handover;
    std::string handover_path;
    if (options.open_browser) {
        auto file = HandoverFile::create(handover_page(origin, secret));
        if (!file) return fail("cannot write the page that opens the browser: " + file.error());
        handover.emplace(std::move(*file));
        handover_path = handover->path();
        // Once the browser has used it, the file goes.
        server.on_handover([&handover] { handover->remove(); });
    }

    // Files made for other starts: each goes a while after it was made (the
    // browser has long read it then), and the rest when the shell ends.
    std::mutex extra_mutex;
    std::deque<std::pair<std::chrono::steady_clock::time_point, HandoverFile>> extra_files;
    struct Unset {
        const std::function<void(PageOpener)>& serving;
        ~Unset() {
            if (serving) serving(nullptr);
        }
    } unset{options.serving};
    if (options.serving) {
        options.serving([&, origin, secret](bool with_file) -> Result<PageOpening> {
            PageOpening opening{origin + "/#token=" + secret, {}};
            if (!with_file) return opening;
            std::lock_guard lock(extra_mutex);
            const auto now = std::chrono::steady_clock::now();
            while (!extra_files.empty() && now - extra_files.front().first > limits::kHandoverFileLife)
                extra_files.pop_front();
            auto file = HandoverFile::create(handover_page(origin, secret));
            if (!file) return std::move(file).take_error();
            opening.open_file = file->path();
            extra_files.emplace_back(now, std::move(*file));
            return opening;
        });
    }

    platform::OutputFile out = platform::standard_output();
    // The secret is printed only where no browser was opened with it.
    const std::string address = origin + (handover ? "/" : "/#token=" + secret);
    if (auto w = out.write_all(address + "\n"); !w) return w;
    if (options.end_without_pages)
        server.end_without_pages(*options.end_without_pages, [] { platform::raise_stop_signal(); });
    std::thread loop([&server] { server.run(); });
    if (handover) {
        auto opened = platform::open_in_web_browser(handover_path);
        // Where the program ends without a page, one that no browser can
        // show would only end it in silence a while later.
        if (!opened && options.end_without_pages) {
            server.stop();
            loop.join();
            host.stop();
            return fail("cannot open the web browser: " + opened.error());
        }
    }

    // The thread that ends the loop and the commands exists before the
    // signal: starting a thread then could wait behind the busy threads'
    // memory mappings.
    std::promise<void> ending;
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&, go = ending.get_future()]() mutable {
        go.wait();
        server.stop();
        loop.join();
        host.stop();
        stopped.set_value();
    });
    platform::wait_for_stop_signal();
    // The event loop ends with its connections, whatever the peers do; then
    // the commands in progress are told to stop. All of it has a moment: a
    // command that is still busy then (a slow disk, a program that does not
    // end), or a loop that a busy machine holds back, is abandoned with the
    // process, which ends at once. Scans are told first, so that they give
    // the processor up to the ending.
    host.cancel_all();
    ending.set_value();
    if (done.wait_for(limits::kCommandsAtExit) != std::future_status::ready) std::_Exit(0);
    stopper.join();
    return {};
}

}  // namespace tw::shell
