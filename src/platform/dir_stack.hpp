// Depth-first directory listing relative to the parent's descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

enum class EntryKind : uint8_t {
    file,       // regular or special file: counted with its apparent size
    directory,  // a directory on the same device as its parent
    skipped,    // a symbolic link, or a directory on another device
};

struct DirEntry {
    std::string_view name;  // raw bytes; valid until the next call on the stack
    EntryKind kind = EntryKind::file;
    uint64_t size = 0;
    uint64_t mtime_ms = 0;  // 0 for times before 1970
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
};

enum class NextStatus : uint8_t { entry, failed, end };

// A stack of open directory listings, one per level of a depth-first walk.
// Children are opened relative to their parent's descriptor, so paths of
// any length and names of any bytes work. Only a bounded number of
// descriptors stays open: deeper stacks close the shallowest levels (their
// remaining listing is kept in memory) and reopen them by name when needed.
class DirStack {
public:
    explicit DirStack(size_t open_limit = 128);
    ~DirStack();
    DirStack(const DirStack&) = delete;
    DirStack& operator=(const DirStack&) = delete;

    // Opens the walk's first level by path (links followed).
    Result<void> push_root(const std::string& path);
    // Opens `name`, an entry of the top level, as the new top level.
    Result<void> push_child(std::string_view name);
    // Next entry of the top level; "." and ".." are never reported.
    NextStatus next(DirEntry& out);
    void pop();
    size_t depth() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::platform
