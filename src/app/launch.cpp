/*
 * Turns the windowed mode's command line into a start request and queues such requests until a
 * page takes them. It also writes and reads the JSON that passes a request between starts.
 * parse_windowed_args collects folders and exclusion patterns, and with_absolute_paths anchors
 * relative folders to the current folder. push_start_request adds to a mutex-guarded first-in,
 * first-out queue, and the take_start_request command drains it one request per call. Each
 * hand-over reader ignores keys it does not know and fails on the first malformed value.
 */
#include "app/launch.hpp"

#include <deque>
#include <mutex>

#include "bridge/args.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tw::app {
namespace {

// Shared by every thread; each access holds start_queue_mutex.
std::mutex start_queue_mutex;
std::deque<StartRequest> start_queue;

// Any argument of two or more characters that begins with '-' counts as a switch, so a lone "-" is
// taken as a folder.
bool is_windowed_switch(const std::string& a) { return a.size() >= 2 && a[0] == '-'; }

// Absolute when the path begins with any separator. Where more than one separator exists, a drive
// letter followed by a separator also counts: "C:\data" is absolute, "C:data" is not.
bool is_absolute_folder(std::string_view path) {
    const std::string_view seps = platform::path_separators();
    if (!path.empty() && seps.find(path[0]) != std::string_view::npos) return true;
    // A drive ("C:\…") where the backslash separates.
    return seps.size() > 1 && path.size() >= 3 && path[1] == ':' &&
           seps.find(path[2]) != std::string_view::npos;
}

void write_string_list(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
    w.key(key);
    w.begin_array();
    for (const std::string& s : items) w.string(s);
    w.end_array();
}

void write_start_request(json::Writer& w, const StartRequest& s) {
    write_string_list(w, "paths", s.paths);
    write_string_list(w, "exclude", s.exclude);
}

// Appends each element to `out` in order. A non-string element stops the walk with its error, and
// the elements before it stay appended.
Result<void> read_string_list(json::od::value v, std::vector<std::string>& out) {
    return json::for_each_element(v, "a list of strings", [&](json::od::value item) -> Result<void> {
        auto s = json::read_string(item);
        if (!s) return std::move(s).take_error();
        out.push_back(std::move(*s));
        return {};
    });
}

// Opens `text` as a JSON document, requires its root to be a map and hands each field to on_field.
// A parse failure or the first error from on_field is returned.
template <class OnField>
Result<void> read_handover_object(std::string& text, OnField&& on_field) {
    json::Document d;
    if (auto r = json::open_document(d, text); !r) return r;
    auto root = json::root_value(d);
    if (!root) return std::move(root).take_error();
    return json::for_each_field(*root, "a map", on_field);
}

}  // namespace

WindowedArgs parse_windowed_args(const std::vector<std::string>& args) {
    WindowedArgs out;
    bool only_folders = false;
    // Index 0 is the program path, so it is skipped.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" even "-x" is a folder. Empty arguments are dropped instead of becoming empty
        // folders.
        if (only_folders || !is_windowed_switch(a)) {
            if (!a.empty()) out.start.paths.push_back(a);
        } else if (a == "--") {
            only_folders = true;
        } else if (a == "--exclude" && i + 1 < args.size()) {
            out.start.exclude.push_back(args[++i]);
        } else {
            out.unknown = a;
            return out;
        }
    }
    return out;
}

StartRequest with_absolute_paths(StartRequest start) {
    auto here = platform::current_dir();
    // When the current folder cannot be found, the paths come back unchanged, relative ones
    // included.
    if (!here) return start;
    for (std::string& p : start.paths) {
        if (is_absolute_folder(p)) continue;
        // "." becomes the current folder itself rather than the current folder joined with ".".
        p = p == "." ? *here : platform::joined_path(*here, p);
    }
    return start;
}

void push_start_request(StartRequest start) {
    std::lock_guard lock(start_queue_mutex);
    start_queue.push_back(std::move(start));
}

// Hands out the oldest request first, or nothing when the queue is empty.
std::optional<StartRequest> take_start_request() {
    std::lock_guard lock(start_queue_mutex);
    if (start_queue.empty()) return std::nullopt;
    StartRequest s = std::move(start_queue.front());
    start_queue.pop_front();
    return s;
}

void add_start_commands(bridge::CommandTable& table) {
    table.push_back({"take_start_request", bridge::Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext&) -> Result<std::string> {
                         auto start = take_start_request();
                         // No waiting request answers null, so the page can call this repeatedly.
                         if (!start) return std::string("null");
                         std::string text;
                         json::Writer w(text, json::Style::compact);
                         w.begin_object();
                         write_start_request(w, *start);
                         w.end_object();
                         return text;
                     }});
}

std::string handover_text(const Handover& h) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    write_start_request(w, h.start);
    w.key("open_browser");
    w.boolean(h.open_browser);
    w.end_object();
    return text;
}

// A missing open_browser key keeps the default true, but a non-boolean value fails the whole read.
Result<Handover> read_handover(std::string text) {
    Handover h;
    auto r = read_handover_object(text, [&](std::string_view key, json::od::value v) -> Result<void> {
        if (key == "paths") return read_string_list(v, h.start.paths);
        if (key == "exclude") return read_string_list(v, h.start.exclude);
        if (key == "open_browser") {
            auto b = json::read_bool(v);
            if (!b) return std::move(b).take_error();
            h.open_browser = *b;
        }
        return {};
    });
    if (!r) return std::move(r).take_error();
    return h;
}

std::string handover_answer_text(const HandoverAnswer& a) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    w.key("address");
    w.string(a.address);
    w.key("open_file");
    w.string(a.open_file);
    w.end_object();
    return text;
}

Result<HandoverAnswer> read_handover_answer(std::string text) {
    HandoverAnswer a;
    auto r = read_handover_object(text, [&](std::string_view key, json::od::value v) -> Result<void> {
        if (key != "address" && key != "open_file") return {};
        auto s = json::read_string(v);
        if (!s) return std::move(s).take_error();
        (key == "address" ? a.address : a.open_file) = std::move(*s);
        return {};
    });
    if (!r) return std::move(r).take_error();
    return a;
}

}  // namespace tw::app
