#include <algorithm>
#include <tuple>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "platform/system.hpp"
#include "shell/browser/browser_shell.hpp"

namespace tw::shell {
namespace {

// The parent folder of an absolute path, or empty for "/".
std::string parent_of(const std::string& path) {
    if (path == "/") return {};
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void write_entries(json::Writer& w, const char* key, std::vector<platform::ListedEntry>& entries) {
    // Visible entries first, then hidden ones; by name regardless of ASCII
    // letter case, then byte for byte. Names that are not UTF-8 are shown
    // the lossy way, as the scan shows them.
    const auto folded = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return s;
    };
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return std::make_tuple(a.hidden, folded(a.name), a.name) <
               std::make_tuple(b.hidden, folded(b.name), b.name);
    });
    w.key(key);
    w.begin_array();
    for (const auto& e : entries) {
        w.begin_object();
        w.key("name");
        w.string(lossy_utf8(e.name));
        w.key("hidden");
        w.boolean(e.hidden);
        w.end_object();
    }
    w.end_array();
}

Result<std::string> list_folder_command(bridge::Args& args, const bridge::AppContext&) {
    auto given = args.string("path");
    if (!given) return std::move(given).take_error();
    std::string path = given->empty() ? platform::home_dir() : *given;
    if (path.empty() || path[0] != '/') return fail("路径必须是绝对路径: " + path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto listed = platform::list_folder(path);
    if (!listed) return fail(path + ": " + listed.error(), listed.os_code());
    std::vector<platform::ListedEntry> folders, files;
    for (platform::ListedEntry& e : *listed) (e.folder ? folders : files).push_back(std::move(e));

    std::string out;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("path");
    w.string(lossy_utf8(path));
    w.key("parent");
    const std::string parent = parent_of(path);
    if (parent.empty())
        w.null();
    else
        w.string(lossy_utf8(parent));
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
