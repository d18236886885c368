/*
 * Runs the bridge's commands for the attached pages and carries events back to them. Each page has
 * a PageEvents shared by the page list and its emit callbacks, which holds events until the page
 * reports ready and drops them once it is gone. call sends a command either to a fresh thread or
 * straight to the dispatcher, and answers through an AnswerOnce, so a call dropped while stopping
 * still gets a rejection. stop, also run by the destructor, refuses new threads, cancels scans,
 * destroys the dispatcher once running commands finish, and joins the call threads.
 */
#include "shell/host.hpp"

#include <algorithm>
#include <system_error>

#include "base/utf8.hpp"
#include "json/padded_text.hpp"
#include "json/writer.hpp"
#include "platform/desktop.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"

namespace tw::shell {
namespace {

// A page that does not become ready must not make the program hold events
// without end: the oldest are let go.
constexpr size_t kMaxWaitingEvents = 10000;

constexpr const char* kStopping = "Tarnwell is stopping";

// Calls that moved this much (arguments or answer) are followed by giving
// freed memory back.
constexpr size_t kLargeCall = size_t{1} << 20;

}  // namespace

// Answers a call once: with its result, or, when the call is dropped
// unanswered because the program stops, with a rejection.
struct AnswerOnce {
    bridge::Answer reply;
    bool answered = false;
    explicit AnswerOnce(bridge::Answer r) : reply(std::move(r)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    // Runs when the last shared owner lets go, so a call never run, because stopped_ was set or
    // the dispatcher was gone, is still answered.
    ~AnswerOnce() {
        if (!answered) reply(fail(kStopping));
    }
    void answer(Result<std::string> r) {
        answered = true;
        reply(std::move(r));
    }
};

namespace {

bool is_web_link(std::string_view url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

// The program-wide context emits to every page; kept in app_, it is the context for calls from a
// page that is not attached.
Host::Host(const bridge::CommandTable& commands, HostOptions options) : options_(options) {
    bridge::AppContext app;
    app.emit = [this](std::string_view event, std::string_view payload) { emit(event, payload); };
    app_ = app;
    page_lang_ = std::move(options.page_lang);
    dispatcher_ = std::make_unique<bridge::Dispatcher>(commands, std::move(app), options.task_threads);
}

Host::~Host() { stop(); }

std::string Host::page_head() {
    const std::string lang = page_lang_ ? page_lang_() : std::string();
    // Any other value gives an empty head, so no language tag is written.
    if (lang != "zh" && lang != "en") return {};
    return "<meta name=\"tarnwell-lang\" content=\"" + lang + "\">";
}

Host::PageId Host::attach_page(EventDelivery deliver, bridge::ClipboardWriter clipboard) {
    std::unique_lock lock(pages_mutex_);
    // Ids come from a counter that only increases, so a detached page's id does not name a later
    // page.
    const PageId id = next_page_++;
    auto events = std::make_shared<PageEvents>();
    events->deliver = std::move(deliver);
    Page page{id, events, {}};
    // A page's own commands emit to this page only, while Host::emit reaches every page; both go
    // through deliver_or_wait under the page's mutex.
    page.app.emit = [events](std::string_view event, std::string_view payload) {
        std::lock_guard page_lock(events->mutex);
        events->deliver_or_wait(event, payload);
    };
    page.app.clipboard = std::move(clipboard);
    pages_.push_back(std::move(page));
    return id;
}

std::shared_ptr<Host::PageEvents> Host::events_of(PageId page) {
    std::shared_lock lock(pages_mutex_);
    for (const Page& p : pages_)
        if (p.id == page) return p.events;
    return nullptr;
}

void Host::page_ready(PageId page) {
    const auto events = events_of(page);
    if (!events) return;
    // The queue is flushed and ready set under the page's lock, so an event emitted meanwhile
    // waits for the lock and then goes out after the flushed ones.
    std::lock_guard lock(events->mutex);
    for (const auto& [event, payload] : events->waiting) events->deliver(event, payload);
    events->waiting.clear();
    events->ready = true;
}

void Host::page_loading(PageId page) {
    const auto events = events_of(page);
    if (!events) return;
    std::lock_guard lock(events->mutex);
    // A page that reloads holds its events again until it reports ready once more.
    events->ready = false;
}

void Host::detach_page(PageId page) {
    std::unique_lock lock(pages_mutex_);
    for (Page& p : pages_) {
        if (p.id != page) continue;
        // A page that goes takes its running scan with it, and is sent
        // nothing more.
        bridge::request_stop(p.app);
        std::lock_guard page_lock(p.events->mutex);
        p.events->gone = true;
        p.events->waiting.clear();
    }
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == page; }),
                 pages_.end());
}

void Host::PageEvents::deliver_or_wait(std::string_view event, std::string_view payload_json) {
    if (gone) return;
    if (ready) {
        deliver(event, payload_json);
        return;
    }
    // At the bound, the 10001st waiting event removes the first, so the newest 10000 are kept.
    if (waiting.size() >= kMaxWaitingEvents) waiting.erase(waiting.begin());
    waiting.emplace_back(event, payload_json);
}

void Host::emit(std::string_view event, std::string_view payload_json) {
    // The shared lock keeps attach, detach and stop, which take it exclusively, from changing the
    // list during the walk.
    std::shared_lock lock(pages_mutex_);
    for (Page& p : pages_) {
        std::lock_guard page_lock(p.events->mutex);
        p.events->deliver_or_wait(event, payload_json);
    }
}

bridge::AppContext Host::context_of(PageId page) {
    std::shared_lock lock(pages_mutex_);
    for (const Page& p : pages_)
        if (p.id == page) return p.app;
    return app_;
}

void Host::emit_dropped(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::string payload;
    json::Writer w(payload, json::Style::compact);
    w.begin_object();
    w.key("paths");
    w.begin_array();
    for (const std::string& p : paths) w.string(lossy_utf8(p));
    w.end_array();
    w.end_object();
    emit("file-drop", payload);
}

void Host::call(std::string_view name, std::string args_json, bridge::Answer reply, PageId page) {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(args_json));
    call(name, std::move(pieces), std::move(reply), page);
}

void Host::call(std::string_view name, std::vector<std::string> args_pieces, bridge::Answer reply,
                PageId page) {
    // Shared by this frame and the thread or dispatcher callback.
    auto once = std::make_shared<AnswerOnce>(std::move(reply));
    if (options_.thread_per_call) {
        std::lock_guard lock(threads_mutex_);
        if (stopped_) return;  // answered as stopping
        bridge::AppContext app = context_of(page);
        {
            // Here, in the order the page sent its calls: the thread may
            // start after a call that came later.
            std::shared_lock run_lock(run_mutex_);
            if (dispatcher_) dispatcher_->arrive(name, app);
        }
        // Finished threads are joined and dropped here, so the list holds only calls still running
        // or not yet reaped.
        std::erase_if(threads_, [](CallThread& t) {
            if (!t.done->load()) return false;
            t.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread thread([this, name = std::string(name), args = std::move(args_pieces),
                                app = std::move(app), once, done]() mutable {
                // Commands (and the scans they start) leave the processor to
                // the event loop, which serves every tab, and to the ending.
                platform::run_this_thread_behind();
                run_on_this_thread(name, json::padded_text(std::move(args)), app, once);
                done->store(true);
            });
            threads_.push_back({std::move(thread), done});
        } catch (const std::system_error&) {
            once->answer(fail("Tarnwell cannot start a thread for the command"));
        }
        return;
    }
    bridge::AppContext app = context_of(page);
    std::shared_lock lock(run_mutex_);
    if (!dispatcher_) return;  // answered as stopping
    // False means the dispatcher knows no command of that name.
    if (!dispatcher_->dispatch(
            name, json::padded_text(std::move(args_pieces)),
            [once](Result<std::string> r) { once->answer(std::move(r)); }, std::move(app)))
        once->answer(fail(bridge::not_found_text(name)));
}

void Host::run_on_this_thread(const std::string& name, std::string args_json, const bridge::AppContext& app,
                              const std::shared_ptr<AnswerOnce>& once) {
    // Starts at the arguments' size and grows to the answer's size when that is larger; at 1 MiB
    // or more either way, freed memory is given back after the run lock is released.
    size_t moved = args_json.size();
    {
        std::shared_lock lock(run_mutex_);
        if (!dispatcher_) return;  // answered as stopping
        const bool known = dispatcher_->run_here(
            name, std::move(args_json),
            [&](Result<std::string> r) {
                if (r) moved = std::max(moved, r->size());
                once->answer(std::move(r));
            },
            app);
        if (!known) once->answer(fail(bridge::not_found_text(name)));
    }
    if (moved >= kLargeCall) platform::release_free_memory();
}

Result<void> Host::open_link(std::string_view url, bool user_gesture) {
    // Only http and https links that came with a user gesture reach the platform.
    if (!user_gesture || !is_web_link(url)) return fail("only web links opened by the user are followed");
    return platform::open_with_default_handler(std::string(url));
}

void Host::cancel_all() {
    bridge::request_stop(app_);
    std::shared_lock lock(pages_mutex_);
    for (Page& p : pages_) bridge::request_stop(p.app);
}

void Host::stop() {
    // No call starts a thread any more; scans end at their next entry; the
    // commands in progress finish while the exclusive lock waits for them;
    // then the workers are joined.
    {
        std::lock_guard lock(threads_mutex_);
        stopped_ = true;
    }
    cancel_all();
    std::unique_ptr<bridge::Dispatcher> ending;
    {
        std::unique_lock lock(run_mutex_);
        // The exclusive lock waits for every command holding the shared lock; afterwards call and
        // run_on_this_thread see no dispatcher and return, their calls answered as stopping.
        ending = std::move(dispatcher_);
    }
    // Destroyed after the run lock is released.
    ending.reset();
    std::vector<CallThread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        // No thread is added once stopped_ is set, so the swapped-out list is the full set to
        // join.
        threads.swap(threads_);
    }
    for (CallThread& t : threads) t.thread.join();
    std::unique_lock lock(pages_mutex_);
    // Marked gone so emit callbacks that still hold this PageEvents through a shared pointer
    // deliver nothing.
    for (Page& p : pages_) {
        std::lock_guard page_lock(p.events->mutex);
        p.events->gone = true;
    }
    pages_.clear();
}

}  // namespace tw::shell
