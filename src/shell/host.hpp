// The program's side of every shell: the dispatcher and its command threads,
// the events and the rule that a page gets them only once its bridge is
// ready, the link policy, and the order of stopping. A shell is an adapter
// that carries the page's calls here and the answers and events back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::shell {

// Sends one event to one page. Called with the host's event lock held, so
// it must only hand the event on (to a queue or a main loop) and never call
// back into the host.
using EventDelivery = std::function<void(std::string_view event, std::string_view payload_json)>;

struct HostOptions {
    // Commands use the shell's clipboard (set with set_clipboard) instead of
    // the system's clipboard program.
    bool shell_clipboard = false;
    size_t task_threads = 4;
    // Where native file dialogs open before the user has chosen anything:
    // the reports folder, made when it is first needed.
    std::function<std::string()> dialog_folder = {};
};

class Host {
public:
    explicit Host(const bridge::CommandTable& commands, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- pages ----
    using PageId = uint64_t;
    // A page that is loading: its events wait until page_ready.
    PageId attach_page(EventDelivery deliver);
    // Delivers what waited, in order; later events go straight through.
    void page_ready(PageId page);
    // The page loads again: events wait again.
    void page_loading(PageId page);
    void detach_page(PageId page);

    // ---- calls and events ----
    // Runs a command; `reply` gets its answer once (for a task command, on a
    // worker thread). An unknown name, or a call after stop, is answered
    // with a rejection text.
    void call(std::string_view name, std::string args_json, bridge::Answer reply);
    // An event for every page; any thread.
    void emit(std::string_view event, std::string_view payload_json);
    // The file-drop event for paths as the system names them.
    void emit_dropped(const std::vector<std::string>& paths);
    // The clipboard of a shell that owns one (with shell_clipboard).
    void set_clipboard(bridge::ClipboardWriter writer);

    // ---- native dialogs ----
    // The folder a dialog opens in: the one of the last choice, else the
    // dialog folder of the options (empty: the toolkit's own choice).
    std::string dialog_start_folder();
    // Remembers the folder of the paths just chosen.
    void remember_dialog_choice(const std::vector<std::string>& paths);

    // ---- links ----
    // Opens a web link that the page navigates to in the default browser,
    // only on the user's own gesture; anything else is refused.
    Result<void> open_link(std::string_view url, bool user_gesture);

    // ---- stopping ----
    // Running scans are told to stop, commands in progress finish, the
    // command threads end and pages are detached; nothing is answered or
    // delivered afterwards. Idempotent.
    void stop();

private:
    struct Page {
        PageId id = 0;
        EventDelivery deliver;
        bool ready = false;
        std::vector<std::pair<std::string, std::string>> waiting;
    };

    std::shared_mutex run_mutex_;  // shared by calls, exclusive for stop
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    AppCancel cancel_;
    std::mutex pages_mutex_;
    std::vector<Page> pages_;
    PageId next_page_ = 1;
    bridge::ClipboardWriter clipboard_;
    std::function<std::string()> dialog_folder_;
    std::mutex dialog_mutex_;
    std::string last_dialog_folder_;
};

}  // namespace tw::shell
