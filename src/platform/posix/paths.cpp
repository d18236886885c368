#include "platform/paths.hpp"

namespace tw::platform {
namespace {

void drop_trailing_slashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

Result<ListedFolder> folder_to_list(std::string_view requested, const std::string& home) {
    ListedFolder out;
    out.path = requested.empty() ? home : std::string(requested);
    if (out.path.find('\0') != std::string::npos) return fail("路径含有 NUL 字符");
    if (out.path.empty() || out.path[0] != '/') return fail("路径必须是绝对路径: " + out.path);
    drop_trailing_slashes(out.path);
    if (out.path == "/") return out;
    std::string parent = out.path.substr(0, out.path.rfind('/'));
    drop_trailing_slashes(parent);
    out.parent = parent.empty() ? "/" : parent;
    return out;
}

}  // namespace tw::platform
