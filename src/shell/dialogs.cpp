/*
 * Reads the page's arguments for the two dialog commands into DialogOptions, builds the JSON
 * answer from the chosen paths, and keeps the folder that native dialogs open in. dialog_request
 * walks the "options" map through read_options, which hands each "filters" entry to read_filter; a
 * part that fails to parse is skipped and never fails the command. remember_dialog_choice stores
 * the folder that dialog_start_folder prefers next time.
 */
#include "shell/dialogs.hpp"

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/paths.hpp"

namespace tw::shell {
namespace {

using json::od::value;

// A filter is kept only when its whole walk succeeds: "extensions" that is not a sequence drops
// it, while a name or extension that is not a string is just skipped.
void read_filter(value v, DialogOptions& o) {
    DialogFilter filter;
    auto r = json::for_each_field(v, "a map", [&](std::string_view key, value x) -> Result<void> {
        if (key == "name") {
            if (auto s = json::read_string(x)) filter.name = std::move(*s);
        } else if (key == "extensions") {
            return json::for_each_element(x, "a sequence", [&](value e) -> Result<void> {
                if (auto s = json::read_string(e)) filter.extensions.push_back(std::move(*s));
                return {};
            });
        }
        return {};
    });
    if (r) o.filters.push_back(std::move(filter));
}

void read_options(value v, DialogOptions& o) {
    (void)json::for_each_field(v, "a map", [&](std::string_view key, value x) -> Result<void> {
        if (key == "directory" || key == "multiple") {
            // A value that is not a boolean counts as false.
            auto b = json::read_bool(x);
            (key == "directory" ? o.directory : o.multiple) = b && *b;
        } else if (key == "title" || key == "defaultPath") {
            if (auto s = json::read_string(x)) (key == "title" ? o.title : o.default_path) = std::move(*s);
        } else if (key == "acceptLabel" || key == "cancelLabel") {
            if (auto s = json::read_string(x))
                (key == "acceptLabel" ? o.accept_label : o.cancel_label) = std::move(*s);
        } else if (key == "filters") {
            return json::for_each_element(x, "a sequence", [&](value f) -> Result<void> {
                read_filter(f, o);
                return {};
            });
        }
        return {};
    });
}

}  // namespace

std::optional<DialogOptions> dialog_request(std::string_view command, std::string args_json) {
    if (command != "plugin:dialog|open" && command != "plugin:dialog|save") return std::nullopt;
    DialogOptions o;
    o.save = command == "plugin:dialog|save";
    json::Document d;
    // Arguments that do not parse still open a dialog of the command's kind, with default options.
    if (!json::open_document(d, args_json)) return o;
    auto root = json::root_value(d);
    if (!root) return o;
    (void)json::for_each_field(*root, "a map", [&](std::string_view key, value v) -> Result<void> {
        if (key == "options") read_options(v, o);
        return {};
    });
    // A save dialog gives one path, so multiple is forced off whatever the page asked.
    if (o.save) o.multiple = false;
    return o;
}

// With paths {"/a","/b"} the answer is ["/a","/b"] when multiple is set, else "/a" alone and the
// rest are dropped.
std::string dialog_answer(const std::vector<std::string>& paths, bool multiple) {
    if (paths.empty()) return "null";
    std::string out;
    json::Writer w(out, json::Style::compact);
    if (multiple) {
        w.begin_array();
        for (const std::string& p : paths) w.string(lossy_utf8(p));
        w.end_array();
    } else {
        w.string(lossy_utf8(paths.front()));
    }
    return out;
}

std::string dialog_start_folder(const DialogFolders& folders) {
    if (!folders.last_choice.empty()) return folders.last_choice;
    return folders.default_folder ? folders.default_folder() : std::string();
}

void remember_dialog_choice(DialogFolders& folders, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    auto listed = platform::folder_to_list(paths.front(), {});
    if (!listed) return;
    // Only the first path counts; a path that cannot be listed leaves the last choice as it was.
    folders.last_choice = listed->parent ? std::move(*listed->parent) : std::move(listed->path);
}

}  // namespace tw::shell
