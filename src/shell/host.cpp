#include "shell/host.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "platform/desktop.hpp"

namespace tw::shell {
namespace {

// A page that does not become ready must not make the program hold events
// without end: the oldest are let go.
constexpr size_t kMaxWaitingEvents = 10000;

constexpr const char* kStopping = "Tarnwell is stopping";

// Answers a call once: with its result, or, when the call is dropped
// unanswered because the program stops, with a rejection.
struct AnswerOnce {
    bridge::Answer reply;
    bool answered = false;
    explicit AnswerOnce(bridge::Answer r) : reply(std::move(r)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce() {
        if (!answered) reply(fail(kStopping));
    }
    void answer(Result<std::string> r) {
        answered = true;
        reply(std::move(r));
    }
};

bool is_web_link(std::string_view url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

}  // namespace

Host::Host(const bridge::CommandTable& commands, HostOptions options) {
    bridge::AppContext app;
    app.emit = [this](std::string_view event, std::string_view payload) { emit(event, payload); };
    if (options.shell_clipboard) {
        app.clipboard = [this](std::string_view text) -> Result<void> {
            if (!clipboard_) return fail("the window's clipboard is not available");
            return clipboard_(text);
        };
    }
    cancel_ = app.cancel;
    dialog_folder_ = std::move(options.dialog_folder);
    dispatcher_ = std::make_unique<bridge::Dispatcher>(commands, std::move(app), options.task_threads);
}

Host::~Host() { stop(); }

std::string Host::dialog_start_folder() {
    {
        std::lock_guard lock(dialog_mutex_);
        if (!last_dialog_folder_.empty()) return last_dialog_folder_;
    }
    return dialog_folder_ ? dialog_folder_() : std::string();
}

void Host::remember_dialog_choice(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // The folder that holds the choice, so that the next dialog shows it
    // beside its siblings.
    std::string folder = paths.front();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return;
    folder.resize(slash == 0 ? 1 : slash);
    std::lock_guard lock(dialog_mutex_);
    last_dialog_folder_ = std::move(folder);
}

Host::PageId Host::attach_page(EventDelivery deliver) {
    std::lock_guard lock(pages_mutex_);
    pages_.push_back({next_page_, std::move(deliver), false, {}});
    return next_page_++;
}

void Host::page_ready(PageId page) {
    std::lock_guard lock(pages_mutex_);
    for (Page& p : pages_) {
        if (p.id != page) continue;
        for (const auto& [event, payload] : p.waiting) p.deliver(event, payload);
        p.waiting.clear();
        p.ready = true;
    }
}

void Host::page_loading(PageId page) {
    std::lock_guard lock(pages_mutex_);
    for (Page& p : pages_)
        if (p.id == page) p.ready = false;
}

void Host::detach_page(PageId page) {
    std::lock_guard lock(pages_mutex_);
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == page; }),
                 pages_.end());
}

void Host::emit(std::string_view event, std::string_view payload_json) {
    std::lock_guard lock(pages_mutex_);
    for (Page& p : pages_) {
        if (p.ready) {
            p.deliver(event, payload_json);
            continue;
        }
        if (p.waiting.size() >= kMaxWaitingEvents) p.waiting.erase(p.waiting.begin());
        p.waiting.emplace_back(event, payload_json);
    }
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

void Host::set_clipboard(bridge::ClipboardWriter writer) { clipboard_ = std::move(writer); }

void Host::call(std::string_view name, std::string args_json, bridge::Answer reply) {
    auto once = std::make_shared<AnswerOnce>(std::move(reply));
    std::shared_lock lock(run_mutex_);
    if (!dispatcher_) return;  // answered as stopping
    if (!dispatcher_->dispatch(name, std::move(args_json),
                               [once](Result<std::string> r) { once->answer(std::move(r)); }))
        once->answer(fail(bridge::not_found_text(name)));
}

Result<void> Host::open_link(std::string_view url, bool user_gesture) {
    if (!user_gesture || !is_web_link(url)) return fail("only web links opened by the user are followed");
    return platform::open_with_default_handler(std::string(url));
}

void Host::stop() {
    // Scans end at their next entry; the commands in progress finish while
    // the exclusive lock waits for them; then the workers are joined.
    cancel_->store(true, std::memory_order_relaxed);
    std::unique_ptr<bridge::Dispatcher> ending;
    {
        std::unique_lock lock(run_mutex_);
        ending = std::move(dispatcher_);
    }
    ending.reset();
    std::lock_guard lock(pages_mutex_);
    pages_.clear();
}

}  // namespace tw::shell
