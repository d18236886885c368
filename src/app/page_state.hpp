// What the page keeps from one start to the next (its path history, its
// language and size units), in a
// small file of the user's state folder rather than in the browser: the
// browser shell's page has a new origin every run, and the window's page
// and the browser's share one history.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::app {

// At most this many paths are kept, each of at most this many bytes.
inline constexpr size_t kKeptPaths = 10;
inline constexpr size_t kKeptPathBytes = size_t{32} * 1024;

struct PageState {
    std::vector<std::string> paths;
    // The scan options' exclusion patterns, kept by the same rules.
    std::vector<std::string> exclude;
    std::string lang;   // "zh", "en", or "" when never chosen
    std::string units;  // "jedec", "iec", "si", or "" when never chosen
};

// What a save changes: the fields given, the others kept.
struct PageStateChange {
    std::optional<std::vector<std::string>> paths = {};
    std::optional<std::vector<std::string>> exclude = {};
    std::optional<std::string> lang = {};
    std::optional<std::string> units = {};
};

// The language of a language tag (TARNWELL_LANG, a locale name): "zh" for
// any Chinese, "en" for anything else; "" for an empty tag.
std::string lang_of_tag(std::string_view tag);

// The state in `file`; a missing or unreadable file is an empty state.
PageState load_page_state(const std::string& file);
// Replaces the file as a whole (a temporary file renamed over it).
Result<void> save_page_state(const std::string& file, const PageState& state);
// Applies `change` to the state in `file` and saves it; one change at a time.
Result<void> change_page_state(const std::string& file, const PageStateChange& change);
std::string page_state_file();
// The language the page starts in: TARNWELL_LANG's, else the one chosen in
// the page; "" when neither says.
std::string starting_page_lang();

// "load_page_state" → {"paths":[…],"exclude":[…],"lang":…,"units":…}, the
// language TARNWELL_LANG's when it is set, null where nothing was chosen;
// "save_page_state" {paths?, exclude?, lang?, units?} → null, the fields not
// given kept as saved.
void add_page_state_commands(bridge::CommandTable& table);

}  // namespace tw::app
