// The folder browser's request: which folder a requested path lists, and
// its parent. The first byte chooses the home folder; the rest is the path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/paths.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool plain_folder(const std::string& p) {
    return !p.empty() && p[0] == '/' && p.find('\0') == std::string::npos && (p == "/" || p.back() != '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string home = data[0] & 1 ? "/home/user/" : "relative/home";
    const std::string requested(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto listed = tw::platform::folder_to_list(requested, home);
    if (!listed) return 0;
    check(plain_folder(listed->path));
    check(listed->parent.has_value() == (listed->path != "/"));
    if (!listed->parent) return 0;
    const std::string& parent = *listed->parent;
    check(plain_folder(parent));
    check(parent.size() < listed->path.size() && listed->path.compare(0, parent.size(), parent) == 0);
    // The parent lists as itself.
    auto up = tw::platform::folder_to_list(parent, home);
    check(up && up->path == parent);
    return 0;
}
