#include "app/page_state.hpp"

#include <mutex>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace tw::app {
namespace {

// Tabs save at the same time: one writer at a time, so that the last save
// is the one that stays.
std::mutex save_mutex;

bool known_lang(std::string_view lang) { return lang == "zh" || lang == "en"; }
bool known_units(std::string_view units) { return units == "jedec" || units == "iec" || units == "si"; }

std::vector<std::string> kept(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return p.empty() || p.size() > kKeptPathBytes; });
    if (paths.size() > kKeptPaths) paths.resize(kKeptPaths);
    return paths;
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
        if (key == "lang" || key == "units") {
            if (auto s = json::read_string(v)) (key == "lang" ? state.lang : state.units) = std::move(*s);
            return {};
        }
        if (key != "paths") return {};
        return json::for_each_element(v, "a list", [&](json::od::value item) -> Result<void> {
            if (auto s = json::read_string(item)) state.paths.push_back(std::move(*s));
            return {};
        });
    });
    state.paths = kept(std::move(state.paths));
    if (!known_lang(state.lang)) state.lang.clear();
    if (!known_units(state.units)) state.units.clear();
    return state;
}

std::string starting_page_lang() {
    const std::string forced = lang_of_tag(platform::environment_variable("TARNWELL_LANG").value_or(""));
    return forced.empty() ? load_page_state(page_state_file()).lang : forced;
}

std::string lang_of_tag(std::string_view tag) {
    if (tag.empty()) return {};
    const bool chinese = tag.size() >= 2 && (tag[0] == 'z' || tag[0] == 'Z') &&
                         (tag[1] == 'h' || tag[1] == 'H') &&
                         (tag.size() == 2 || tag[2] == '-' || tag[2] == '_' || tag[2] == '.');
    return chinese ? "zh" : "en";
}

Result<void> save_page_state(const std::string& file, const PageState& state) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    w.key("paths");
    w.begin_array();
    for (const std::string& p : kept(state.paths)) w.string(p);
    w.end_array();
    if (known_lang(state.lang)) {
        w.key("lang");
        w.string(state.lang);
    }
    if (known_units(state.units)) {
        w.key("units");
        w.string(state.units);
    }
    w.end_object();
    if (auto made = platform::create_folders(platform::app_data_dir()); !made) return made;
    return platform::replace_file(file, text);
}

Result<void> change_page_state(const std::string& file, const PageStateChange& change) {
    std::lock_guard lock(save_mutex);
    PageState state = load_page_state(file);
    if (change.paths) state.paths = *change.paths;
    if (change.lang && known_lang(*change.lang)) state.lang = *change.lang;
    if (change.units && known_units(*change.units)) state.units = *change.units;
    return save_page_state(file, state);
}

void add_page_state_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back({"load_page_state", Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext&) -> Result<std::string> {
                         const PageState state = load_page_state(page_state_file());
                         std::string text;
                         json::Writer w(text, json::Style::compact);
                         w.begin_object();
                         w.key("paths");
                         w.begin_array();
                         for (const std::string& p : state.paths) w.string(p);
                         w.end_array();
                         for (const auto& [key, value] :
                              {std::pair<const char*, std::string>{"lang", starting_page_lang()},
                               {"units", state.units}}) {
                             w.key(key);
                             if (value.empty())
                                 w.null();
                             else
                                 w.string(value);
                         }
                         w.end_object();
                         return text;
                     }});
    table.push_back({"save_page_state", Runs::inline_,
                     [](bridge::Args& args, const bridge::AppContext&) -> Result<std::string> {
                         PageStateChange change;
                         auto paths = args.optional<std::vector<std::string>>("paths", bridge::read_strings);
                         if (!paths) return std::move(paths).take_error();
                         auto lang = args.optional<std::string>("lang", json::read_string);
                         if (!lang) return std::move(lang).take_error();
                         auto units = args.optional<std::string>("units", json::read_string);
                         if (!units) return std::move(units).take_error();
                         change.paths = std::move(*paths);
                         change.lang = std::move(*lang);
                         change.units = std::move(*units);
                         if (auto r = change_page_state(page_state_file(), change); !r)
                             return std::move(r).take_error();
                         return std::string("null");
                     }});
}

}  // namespace tw::app
