// What the page keeps from one start to the next (its path history), in a
// small file of the user's state folder rather than in the browser: the
// browser shell's page has a new origin every run, and the window's page
// and the browser's share one history.
#pragma once

#include <string>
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
};

// The state in `file`; a missing or unreadable file is an empty state.
PageState load_page_state(const std::string& file);
// Replaces the file as a whole (a temporary file renamed over it).
Result<void> save_page_state(const std::string& file, const PageState& state);
std::string page_state_file();

// "load_page_state" → {"paths":[…],"exclude":[…]}; "save_page_state"
// {paths, exclude (may be absent)} → null.
void add_page_state_commands(bridge::CommandTable& table);

}  // namespace tw::app
