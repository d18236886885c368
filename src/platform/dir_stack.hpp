// Folder listings: one folder open at a time, its subfolders opened relative
// to it, its entries with their kinds and metadata. Walks, the snapshot
// store and the folder dialog all list folders through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

enum class EntryKind : uint8_t {
    file,       // regular or special file: counted with its apparent size
    directory,  // a directory on the same mount as its parent
    skipped,    // a symbolic link, or a directory on another mount
};

struct DirEntry {
    std::string_view name;  // raw bytes; valid until the next call on the reader
    EntryKind kind = EntryKind::file;
    uint64_t size = 0;
    uint64_t disk = 0;      // bytes allocated on disk (files only)
    uint64_t mtime_ms = 0;  // 0 for times before 1970
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
    uint32_t uid = 0;  // the owner (directories only)
};

enum class NextStatus : uint8_t { entry, failed, end };

// Where a directory lives: its device, and its mount where the system names
// mounts (none elsewhere). Subvolumes of one file system (btrfs) each have a
// device of their own on one mount; a bind mount keeps its file system's
// device on a mount of its own.
struct MountPlace {
    uint64_t dev = 0;
    std::optional<uint64_t> mount;
};
// Whether a directory at `child`, listed in one at `parent`, is on another
// file system or mount (and so not entered): another device, or another
// mount where both are known. A subvolume counts as another file system,
// as `du -x` takes it: its files may be a snapshot's of the ones beside it.
inline bool on_another_mount(const MountPlace& parent, const MountPlace& child) {
    if (parent.dev != child.dev) return true;
    return parent.mount && child.mount && *parent.mount != *child.mount;
}

// The form of a walk's root from which its entries' paths are joined, for
// opening them later (to hash a file): the root itself on POSIX. On
// Windows, its extended-length form, made absolute once: the system then
// takes every joined name as listed, where it would otherwise drop a
// trailing dot or space and reach another entry, and any length works.
std::string walk_root_path(const std::string& root);

// What a listing reported about a subfolder.
struct ListedDir {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint32_t uid = 0;
};

// An open directory. Children are opened relative to it, so paths of any
// length and names of any bytes work.
class OpenDir {
public:
    OpenDir() = default;
    ~OpenDir();
    OpenDir(OpenDir&& other) noexcept;
    OpenDir& operator=(OpenDir&& other) noexcept;
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;

    uint64_t dev() const { return dev_; }
    uint64_t ino() const { return ino_; }

private:
    friend Result<OpenDir> open_dir(const std::string& path);
    friend Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name,
                                          const ListedDir& listed, bool reached_again);
    friend class DirReader;
    intptr_t handle_ = -1;  // the system's descriptor or handle
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    std::optional<uint64_t> mount_;
    // The folder's path, where the system lists folders by path rather than
    // by an open handle; empty elsewhere.
    std::string listing_path_;
};

// Opens a directory by path, following links (the root of a walk).
Result<OpenDir> open_dir(const std::string& path);
// Opens `name`, a directory entry of `parent`, without following a link.
// A folder reached again, after its parent was closed, must still be the
// directory that the listing reported, or the open fails.
Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name, const ListedDir& listed,
                               bool reached_again);

// Reads the listing of one open directory after another; one buffer serves
// them all.
class DirReader {
public:
    DirReader();
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // Starts listing `dir`, which must stay open while it is read.
    void start(const OpenDir& dir);
    // Next entry; "." and ".." are never reported. Names stay valid until
    // the next call.
    NextStatus next(DirEntry& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tw::platform
