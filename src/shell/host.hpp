// The program's side of every shell: the dispatcher and its command threads,
// the events and the rule that a page gets them only once its bridge is
// ready, the link policy, and the order of stopping. A shell is an adapter
// that carries the page's calls here and the answers and events back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::shell {

// Sends one event to one page. Called with the host's event lock held, so
// it must only hand the event on (to a queue or a main loop) and never call
// back into the host.
using EventDelivery = std::function<void(std::string_view event, std::string_view payload_json)>;

struct AnswerOnce;

// How calls run and what the page starts in: each shell's adapter says.
struct HostOptions {
    // Task commands share this many workers (the window, where one page
    // calls).
    size_t task_threads = 4;
    // Instead, every call runs on a thread of its own, so that no command
    // waits behind another (the browser shell, where many tabs call at
    // once); after a call that moved much data, freed memory goes back to
    // the system.
    bool thread_per_call = false;
    // The language the page starts in ("zh", "en"), when the user chose one;
    // "" leaves it to the browser's.
    std::function<std::string()> page_lang = {};
};

class Host {
public:
    explicit Host(const bridge::CommandTable& commands, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- pages ----
    using PageId = uint64_t;
    // A page that is loading: its events wait until page_ready. Each page
    // has a counter, a stop flag, a result and events of its own, which the
    // calls that name it get: a page's Stop ends its own scan, and its
    // progress goes to it alone. A shell that owns a clipboard gives it
    // here; without one, commands use the system's clipboard program.
    PageId attach_page(EventDelivery deliver, bridge::ClipboardWriter clipboard = {});
    // Delivers what waited, in order; later events go straight through.
    void page_ready(PageId page);
    // The page loads again: events wait again.
    void page_loading(PageId page);
    void detach_page(PageId page);

    // ---- calls and events ----
    // Runs a command from `page` (0: no page in particular); `reply` gets
    // its answer once (for a task command, on a worker thread). An unknown
    // name, or a call after stop, is answered with a rejection text.
    void call(std::string_view name, std::string args_json, bridge::Answer reply, PageId page = 0);
    // The same for arguments that arrived in pieces (a long message): the
    // command's thread joins them, so that the caller spends no time on it.
    void call(std::string_view name, std::vector<std::string> args_pieces, bridge::Answer reply,
              PageId page = 0);
    // An event for every page; any thread.
    void emit(std::string_view event, std::string_view payload_json);
    // The file-drop event for paths as the system names them.
    void emit_dropped(const std::vector<std::string>& paths);

    // Markup for the served page's head: the language it starts in, so that
    // it shows no other one first.
    std::string page_head();

    // ---- links ----
    // Opens a web link that the page navigates to in the default browser,
    // only on the user's own gesture; anything else is refused.
    Result<void> open_link(std::string_view url, bool user_gesture);

    // ---- stopping ----
    // Tells every running scan to stop, waiting for nothing: the first step
    // of ending, so that busy scans give the processor up at once.
    void cancel_all();
    // Running scans are told to stop, commands in progress finish, the
    // command threads end and pages are detached; nothing is answered or
    // delivered afterwards. Idempotent.
    void stop();

private:
    void run_on_this_thread(const std::string& name, std::string args_json, const bridge::AppContext& app,
                            const std::shared_ptr<AnswerOnce>& once);
    // The states and events that a call from `page` gets.
    bridge::AppContext context_of(PageId page);

    // A page's events, with a lock of their own: the scans of one page
    // never wait on another's, nor on the list of pages.
    struct PageEvents {
        std::mutex mutex;
        EventDelivery deliver;
        bool ready = false;
        bool gone = false;
        std::vector<std::pair<std::string, std::string>> waiting;
        void deliver_or_wait(std::string_view event, std::string_view payload_json);
    };
    struct Page {
        PageId id = 0;
        std::shared_ptr<PageEvents> events;
        bridge::AppContext app;
    };
    std::shared_ptr<PageEvents> events_of(PageId page);

    std::shared_mutex run_mutex_;  // shared by calls, exclusive for stop
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    bridge::AppContext app_;         // the states shared by calls that have no page of their own
    std::shared_mutex pages_mutex_;  // exclusive only to add or remove a page
    std::vector<Page> pages_;
    PageId next_page_ = 1;
    HostOptions options_;
    struct CallThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex threads_mutex_;
    std::vector<CallThread> threads_;
    bool stopped_ = false;
    std::function<std::string()> page_lang_;
};

}  // namespace tw::shell
