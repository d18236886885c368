// The two dialog commands of the bridge ("plugin:dialog|open" and
// "plugin:dialog|save") for shells that draw native dialogs: their options
// as the page sends them, and the answer built from the chosen paths.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct DialogOptions {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    std::string title;
    std::string default_path;
    std::vector<DialogFilter> filters;
    // The buttons' words, where the page gives them (acceptLabel, cancelLabel).
    std::string accept_label;
    std::string cancel_label;
};

// The options of a dialog command; nothing when `command` is not one.
// Options that are missing or of the wrong type keep their defaults.
std::optional<DialogOptions> dialog_request(std::string_view command, std::string args_json);
// The command's answer: null when nothing was chosen, else the path, or an
// array of paths when several may be chosen. Names that are not UTF-8 are
// converted the lossy way.
std::string dialog_answer(const std::vector<std::string>& paths, bool multiple);

// Where native dialogs open: the folder of the last choice, else the
// default folder (the reports folder, made when it is first needed; none:
// the toolkit's own choice).
struct DialogFolders {
    std::function<std::string()> default_folder;
    std::string last_choice;
};
std::string dialog_start_folder(const DialogFolders& folders);
// Remembers the folder that holds the paths just chosen, so that the next
// dialog shows them beside their siblings.
void remember_dialog_choice(DialogFolders& folders, const std::vector<std::string>& paths);

}  // namespace tw::shell
