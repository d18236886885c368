/*
 * Keeps the page's remembered state in page_state.json under the app data folder: recent paths,
 * exclusion patterns, language and units. Loading is lenient: a missing, oversized or malformed
 * file gives defaults, and wrongly typed entries are skipped. Every list is trimmed by kept, and
 * an unknown lang or units is cleared. Writes go through save_mutex, create the app data folder,
 * then replace the whole file. change_page_state merges only the fields the page sent.
 */
#include "app/page_state.hpp"

#include <mutex>

#include "bridge/args.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"

namespace tw::app {
namespace {

// Tabs save at the same time: one writer at a time, so that the last save
// is the one that stays.
std::mutex save_mutex;

// The only languages and unit systems accepted; any other value is treated as never chosen.
bool known_lang(std::string_view lang) { return lang == "zh" || lang == "en"; }
bool known_units(std::string_view units) { return units == "jedec" || units == "iec" || units == "si"; }

// Filtering comes before the cut, so empty or over-long entries do not use up one of the
// kKeptPaths slots. Order is kept, so the earliest surviving entries remain.
std::vector<std::string> kept(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return p.empty() || p.size() > kKeptPathBytes; });
    if (paths.size() > kKeptPaths) paths.resize(kKeptPaths);
    return paths;
}

// Writes the trimmed list, so neither the file nor the page answer ever exceeds kept's limits.
void write_list(json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
    w.key(key);
    w.begin_array();
    for (const std::string& p : kept(items)) w.string(p);
    w.end_array();
}

// A choice never made is left out of the file and null in the page's answer.
void write_choice(json::Writer& w, std::string_view key, const std::string& value, bool null_when_none) {
    if (!value.empty()) {
        w.key(key);
        w.string(value);
    } else if (null_when_none) {
        w.key(key);
        w.null();
    }
}

// With for_page true an unset or unknown lang or units is written as null; for the file it is left
// out. An unknown value is written as if it were unset.
std::string state_text(const PageState& state, bool for_page) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    write_list(w, "paths", state.paths);
    // Left out when there are none: the file reads as before exclusions.
    if (!kept(state.exclude).empty()) write_list(w, "exclude", state.exclude);
    write_choice(w, "lang", known_lang(state.lang) ? state.lang : std::string(), for_page);
    write_choice(w, "units", known_units(state.units) ? state.units : std::string(), for_page);
    w.end_object();
    return text;
}

Result<void> write_state(const std::string& file, const PageState& state) {
    const std::string text = state_text(state, false);
    // The app data folder may not exist on first save, so it is created before the file is
    // replaced.
    if (auto made = platform::create_folders(platform::app_data_dir()); !made) return made;
    return platform::replace_file(file, text);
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
            // A lang or units that is not a string is ignored rather than failing the load.
            if (auto s = json::read_string(v)) (key == "lang" ? state.lang : state.units) = std::move(*s);
            return {};
        }
        if (key != "paths" && key != "exclude") return {};
        std::vector<std::string>& list = key == "paths" ? state.paths : state.exclude;
        return json::for_each_element(v, "a list", [&](json::od::value item) -> Result<void> {
            if (auto s = json::read_string(item)) list.push_back(std::move(*s));
            return {};
        });
    });
    // The file may have been edited, so the same limits apply on load as on save.
    state.paths = kept(std::move(state.paths));
    state.exclude = kept(std::move(state.exclude));
    if (!known_lang(state.lang)) state.lang.clear();
    if (!known_units(state.units)) state.units.clear();
    return state;
}

// An unset or empty TARNWELL_LANG maps to "" and falls back to the saved language. Any other value
// forces "zh" or "en".
std::string starting_page_lang() {
    const std::string forced = lang_of_tag(platform::environment_variable("TARNWELL_LANG").value_or(""));
    return forced.empty() ? load_page_state(page_state_file()).lang : forced;
}

// "zh", "zh-CN", "ZH_tw" and "zh.UTF-8" give "zh". "zhx" and "en_US" give "en". An empty tag gives
// "", meaning no choice.
std::string lang_of_tag(std::string_view tag) {
    if (tag.empty()) return {};
    const bool chinese = tag.size() >= 2 && (tag[0] == 'z' || tag[0] == 'Z') &&
                         (tag[1] == 'h' || tag[1] == 'H') &&
                         (tag.size() == 2 || tag[2] == '-' || tag[2] == '_' || tag[2] == '.');
    return chinese ? "zh" : "en";
}

Result<void> save_page_state(const std::string& file, const PageState& state) {
    std::lock_guard lock(save_mutex);
    return write_state(file, state);
}

Result<void> change_page_state(const std::string& file, const PageStateChange& change) {
    // Read and written under one lock: two tabs changing different fields
    // both keep their change.
    std::lock_guard lock(save_mutex);
    PageState state = load_page_state(file);
    // An absent field keeps the stored value. A present but empty list replaces the stored list
    // with nothing.
    if (change.paths) state.paths = *change.paths;
    if (change.exclude) state.exclude = *change.exclude;
    // An unknown lang or units is skipped silently, so the stored choice survives.
    if (change.lang && known_lang(*change.lang)) state.lang = *change.lang;
    if (change.units && known_units(*change.units)) state.units = *change.units;
    return write_state(file, state);
}

void add_page_state_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back({"load_page_state", Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext&) -> Result<std::string> {
                         PageState state = load_page_state(page_state_file());
                         // The saved language is replaced by starting_page_lang, so TARNWELL_LANG
                         // overrides the file for the page.
                         state.lang = starting_page_lang();
                         return state_text(state, true);
                     }});
    table.push_back({"save_page_state", Runs::inline_,
                     [](bridge::Args& args, const bridge::AppContext&) -> Result<std::string> {
                         PageStateChange change;
                         // Each argument may be left out. One of the wrong type fails the whole
                         // command before anything is written.
                         auto paths = args.optional<std::vector<std::string>>("paths", bridge::read_strings);
                         if (!paths) return std::move(paths).take_error();
                         // A page that knows no exclusions keeps the ones saved.
                         auto exclude =
                             args.optional<std::vector<std::string>>("exclude", bridge::read_strings);
                         if (!exclude) return std::move(exclude).take_error();
                         auto lang = args.optional<std::string>("lang", json::read_string);
                         if (!lang) return std::move(lang).take_error();
                         auto units = args.optional<std::string>("units", json::read_string);
                         if (!units) return std::move(units).take_error();
                         change.paths = std::move(*paths);
                         change.exclude = std::move(*exclude);
                         change.lang = std::move(*lang);
                         change.units = std::move(*units);
                         if (auto r = change_page_state(page_state_file(), change); !r)
                             return std::move(r).take_error();
                         // The page gets null on success; save errors are returned as the
                         // command's error.
                         return std::string("null");
                     }});
}

}  // namespace tw::app
