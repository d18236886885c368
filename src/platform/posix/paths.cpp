#include "base/utf8.hpp"
#include "platform/paths.hpp"

namespace tw::platform {

void join_path(std::string& out, std::string_view parent, std::string_view name) {
    out.reserve(parent.size() + name.size() + 1);
    out.append(parent);
    if (parent.empty() || parent.back() != '/') out.push_back('/');
    out.append(name);
}

std::string last_component(std::string_view path) {
    while (!path.empty()) {
        const size_t slash = path.rfind('/');
        const std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
        if (part.empty() || part == ".") continue;
        if (part == ".." || !is_valid_utf8(part)) return {};
        return std::string(part);
    }
    return {};
}

std::string_view unsafe_name_characters() { return {}; }

bool is_text_name(std::string_view raw) { return is_valid_utf8(raw); }

void append_name_text(std::string& out, std::string_view raw) { append_lossy_utf8(out, raw); }

}  // namespace tw::platform
