// Starting on folders: what the windowed mode's command line asks for, the
// starts that wait for a page to take them (the command line's, and those
// that later starts hand over), and the hand-over to a running instance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"

namespace tw::app {

inline constexpr int kExitUsage = 2;

// Folders for the page's path box, scanned at once, and patterns for its
// exclusions.
struct StartRequest {
    std::vector<std::string> paths;
    std::vector<std::string> exclude;

    bool empty() const { return paths.empty() && exclude.empty(); }
};

struct WindowedArgs {
    StartRequest start;
    // The first switch that the windowed mode does not know (or one that
    // lacks its value); empty when there is none.
    std::string unknown;
};

// `args` holds the program path first: FOLDER... and --exclude PATTERN;
// after "--" every argument is a folder.
WindowedArgs parse_windowed_args(const std::vector<std::string>& args);

// Relative folders made absolute from the current folder, so that they
// mean the same to a running instance elsewhere.
StartRequest with_absolute_paths(StartRequest start);

// The starts waiting for a page, first come first taken (any thread).
void push_start_request(StartRequest start);
std::optional<StartRequest> take_start_request();

// "take_start_request" → {paths, exclude} or null.
void add_start_commands(bridge::CommandTable& table);

// The hand-over between starts: the request, with whether the later start
// opens a browser itself; the running instance's answer.
struct Handover {
    StartRequest start;
    bool open_browser = true;
};
struct HandoverAnswer {
    // The browser shell: its page's address with the secret, and a file
    // that leads a browser there (empty when none was asked for).
    std::string address;
    std::string open_file;
};
std::string handover_text(const Handover& h);
Result<Handover> read_handover(std::string text);
std::string handover_answer_text(const HandoverAnswer& a);
Result<HandoverAnswer> read_handover_answer(std::string text);

}  // namespace tw::app
