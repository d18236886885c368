/*
 * Walks long paths in steps and owns the descriptors it opens on the way.
 */
#include "platform/posix/long_path.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "platform/errors.hpp"

namespace tw::platform {

Descriptor::~Descriptor() {
    // AT_FDCWD is negative, so it is never closed.
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Result<PathAt> reach_path(const std::string& path) {
    PathAt at{Descriptor(AT_FDCWD), path};
    // An embedded NUL would cut c_str short, so it is refused.
    if (path.find('\0') != std::string::npos) return os_error(EINVAL);
    while (at.rest.size() >= PATH_MAX) {
        // The longest run of whole components that one call accepts; a
        // leading "/" alone stands for the root.
        const size_t cut = at.rest.rfind('/', PATH_MAX - 2);
        if (cut == std::string::npos) return os_error(ENAMETOOLONG);
        const std::string step = cut == 0 ? std::string("/") : at.rest.substr(0, cut);
        // O_PATH opens the folder without needing read permission.
        const int fd = ::openat(at.dir.get(), step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return os_error(errno);
        at.dir = Descriptor(fd);
        size_t next = cut;
        while (next < at.rest.size() && at.rest[next] == '/') ++next;
        at.rest.erase(0, next);
    }
    // An empty remainder means the folder itself.
    if (at.rest.empty()) at.rest = ".";
    return at;
}

Result<Descriptor> open_path_at_any_length(const std::string& path, int flags) {
    auto at = reach_path(path);
    if (!at) return std::move(at).take_error();
    const int fd = ::openat(at->dir.get(), at->rest.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return Descriptor(fd);
}

Result<HeldEntry> hold_entry(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty()) name = ".";
    auto dir = open_path_at_any_length(folder, O_PATH | O_DIRECTORY);
    if (!dir) return std::move(dir).take_error();
    return HeldEntry{std::move(*dir), std::move(name)};
}

}  // namespace tw::platform
