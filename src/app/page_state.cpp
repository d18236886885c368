#include "app/page_state.hpp"

#include <mutex>

#include "bridge/args.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"

namespace tw::app {
namespace {

// Tabs save at the same time: one writer at a time, so that the last save
// is the one that stays.
std::mutex save_mutex;

std::vector<std::string> kept(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return p.empty() || p.size() > kKeptPathBytes; });
    if (paths.size() > kKeptPaths) paths.resize(kKeptPaths);
    return paths;
}

void write_list(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
    w.key(key);
    w.begin_array();
    for (const std::string& p : kept(items)) w.string(p);
    w.end_array();
}

std::string state_text(const PageState& state) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    write_list(w, "paths", state.paths);
    // Left out when there are none: the file reads as before exclusions.
    if (!kept(state.exclude).empty()) write_list(w, "exclude", state.exclude);
    w.end_object();
    return text;
}

}  // namespace

std::string page_state_file() { return platform::joined_path(platform::app_data_dir(), "page_state.json"); }

PageState load_page_state(const std::string& file) {
    PageState state;
    auto text = platform::read_file(file);
    // Far more than ten paths take: anything larger is not ours.
    if (!text || text->size() > (size_t{1} << 20)) return state;
    json::Document d;
    if (!json::open_document(d, *text)) return state;
    auto root = json::root_value(d);
    if (!root) return state;
    (void)json::for_each_field(*root, "a map", [&](std::string_view key, json::od::value v) -> Result<void> {
        if (key != "paths" && key != "exclude") return {};
        std::vector<std::string>& list = key == "paths" ? state.paths : state.exclude;
        return json::for_each_element(v, "a list", [&](json::od::value item) -> Result<void> {
            if (auto s = json::read_string(item)) list.push_back(std::move(*s));
            return {};
        });
    });
    state.paths = kept(std::move(state.paths));
    state.exclude = kept(std::move(state.exclude));
    return state;
}

Result<void> save_page_state(const std::string& file, const PageState& state) {
    const std::string text = state_text(state);
    std::lock_guard lock(save_mutex);
    if (auto made = platform::create_folders(platform::app_data_dir()); !made) return made;
    return platform::replace_file(file, text);
}

void add_page_state_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back({"load_page_state", Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext&) -> Result<std::string> {
                         return state_text(load_page_state(page_state_file()));
                     }});
    table.push_back(
        {"save_page_state", Runs::inline_,
         [](bridge::Args& args, const bridge::AppContext&) -> Result<std::string> {
             auto paths = args.strings("paths");
             if (!paths) return std::move(paths).take_error();
             // A page that knows no exclusions keeps the ones saved.
             auto exclude = args.optional<std::vector<std::string>>(
                 "exclude", [](json::od::value v) -> Result<std::vector<std::string>> {
                     std::vector<std::string> list;
                     auto r = json::for_each_element(v, "a list", [&](json::od::value item) -> Result<void> {
                         auto s = json::read_string(item);
                         if (!s) return std::move(s).take_error();
                         list.push_back(std::move(*s));
                         return {};
                     });
                     if (!r) return std::move(r).take_error();
                     return list;
                 });
             if (!exclude) return std::move(exclude).take_error();
             PageState state{std::move(*paths), {}};
             state.exclude = *exclude ? std::move(**exclude) : load_page_state(page_state_file()).exclude;
             if (auto r = save_page_state(page_state_file(), state); !r) return std::move(r).take_error();
             return std::string("null");
         }});
}

}  // namespace tw::app
