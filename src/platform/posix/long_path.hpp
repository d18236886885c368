// Paths of any length. The kernel refuses a path of PATH_MAX bytes or more
// in one call; such a path is reached in steps, each shorter than that,
// every step relative to the folder the one before it opened. Links and
// ".." on the way mean what they mean in the whole path.
#pragma once

#include <string>

#include "base/result.hpp"

namespace tw::platform {

// An owned descriptor (or AT_FDCWD, which is not closed).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor on; this object no longer closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A path's last step and the folder it is relative to: the current folder
// (AT_FDCWD) with the whole path where that is short enough, else a folder
// opened on the way.
struct PathAt {
    Descriptor dir;
    std::string rest;
};
Result<PathAt> reach_path(const std::string& path);

// openat(2) of a path of any length; the descriptor or the error number.
Result<Descriptor> open_path_at_any_length(const std::string& path, int flags);

// The folder that holds `path` (opened with O_PATH) and the entry's name in
// it, for handing a path of any length to another program as a relative
// name.
struct HeldEntry {
    Descriptor folder;
    std::string name;
};
Result<HeldEntry> hold_entry(const std::string& path);

}  // namespace tw::platform
