/*
 * Answers the shell:list_folder command. The given path is resolved against the home folder and
 * listed, and the entries are split into folders and files. The answer is compact JSON holding the
 * path, its parent (null when there is none) and the two sorted arrays.
 */
#include <algorithm>
#include <tuple>

#include "base/utf8.hpp"
#include "bridge/args.hpp"
#include "json/writer.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "shell/browser/browser_shell.hpp"

namespace tw::shell {
namespace {

void write_entries(json::Writer& w, const char* key, std::vector<platform::ListedEntry>& entries) {
    // Visible entries first, then hidden ones; by name regardless of ASCII
    // letter case, then byte for byte. Names that are not UTF-8 are shown
    // the lossy way, as the scan shows them.
    const auto folded = [](std::string s) {
        // Folds only ASCII capitals; bytes outside A to Z, UTF-8 included, are kept as they are.
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        // Tuples compare in order: hidden false sorts before true, then the folded name, then the
        // raw bytes. For example, "beta", "Beta" and "alpha" sort as alpha, Beta, beta, because
        // 'B' sorts before 'b'.
        return std::make_tuple(a.hidden, folded(a.name), a.name) <
               std::make_tuple(b.hidden, folded(b.name), b.name);
    });
    w.key(key);
    w.begin_array();
    std::string shown;
    for (const auto& e : entries) {
        w.begin_object();
        w.key("name");
        shown.clear();
        platform::append_name_text(shown, e.name);
        w.string(shown);
        w.key("hidden");
        w.boolean(e.hidden);
        w.end_object();
    }
    w.end_array();
}

Result<std::string> list_folder_command(bridge::Args& args, const bridge::AppContext&) {
    auto given = args.string("path");
    if (!given) return std::move(given).take_error();
    auto folder = platform::folder_to_list(*given, platform::home_dir());
    if (!folder) return std::move(folder).take_error();
    const std::string& path = folder->path;
    auto listed = platform::list_folder(path);
    // The error is prefixed with the path, and the system's code is kept.
    if (!listed) return fail(path + ": " + listed.error(), listed.os_code());
    std::vector<platform::ListedEntry> folders, files;
    // Entries are moved into one list or the other; `listed` is not read again.
    for (platform::ListedEntry& e : *listed) (e.folder ? folders : files).push_back(std::move(e));

    std::string out;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("path");
    w.string(lossy_utf8(path));
    w.key("parent");
    if (!folder->parent)
        w.null();
    else
        w.string(lossy_utf8(*folder->parent));
    write_entries(w, "folders", folders);
    write_entries(w, "files", files);
    w.end_object();
    return out;
}

}  // namespace

void add_browser_commands(bridge::CommandTable& table) {
    table.push_back({"shell:list_folder", bridge::Runs::inline_, list_folder_command});
}

}  // namespace tw::shell
