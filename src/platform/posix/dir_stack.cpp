// Folder listings over getdents64 and statx, each folder opened relative to
// its parent's descriptor.
#include "platform/dir_stack.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/errors.hpp"
#include "platform/posix/long_path.hpp"

namespace tw::platform {
namespace {

// Each getdents64 call fills this 32 KiB buffer with as many records as fit.
constexpr size_t kListingChunk = size_t{32} * 1024;

// Times before the epoch give 0. Nanoseconds are truncated: 1 s and 500000000 ns give 1500 ms.
uint64_t mtime_ms(const struct statx_timestamp& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

constexpr unsigned kEntryFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                                  STATX_BLOCKS | STATX_MTIME | STATX_MNT_ID;

// Absent when the kernel did not fill in the mount ID, which stx_mask shows.
std::optional<uint64_t> mount_of(const struct statx& sx) {
    if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return static_cast<uint64_t>(sx.stx_mnt_id);
}

// The mount of an open directory, where the system tells it.
std::optional<uint64_t> mount_of_open(int fd) {
    struct statx sx;
    // An empty name with AT_EMPTY_PATH describes the descriptor itself.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return std::nullopt;
    return mount_of(sx);
}

// O_NOATIME is allowed only to the file's owner or a privileged process. On EPERM the open is
// retried without it; any other error is returned at once.
int open_dir_at(int parent, const char* name, bool try_noatime, int extra) {
    const int base = O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra;
    if (try_noatime) {
        const int fd = ::openat(parent, name, base | O_NOATIME);
        if (fd >= 0 || errno != EPERM) return fd;
    }
    return ::openat(parent, name, base);
}

// Opens a walk's root by path, of any length, following links.
int open_root_dir(const std::string& path) {
    auto at = reach_path(path);
    // Copying the code into errno lets callers report every failure the same way, as open_dir does
    // with os_error(errno).
    if (!at) {
        errno = at.os_code();
        return -1;
    }
    return open_dir_at(at->dir.get(), at->rest.c_str(), true, 0);
}

// name[2] is read only when name[1] is '.', so nothing past the terminator is read.
bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills `out` for the entry `name` of the directory open at `fd`, which lies
// at `dir`. False when the entry's metadata cannot be read.
bool describe_entry(int fd, const MountPlace& dir, const char* name, unsigned char type, DirEntry& out) {
    // The name points into the reader's buffer and stays valid only until next() refills that
    // buffer, so it must be copied before then.
    out.name = std::string_view(name, std::strlen(name));
    // Skipped entries keep these zeros.
    out.size = out.disk = out.mtime_ms = out.dev = out.ino = out.nlink = 0;
    out.uid = 0;
    // A link is skipped here on d_type alone, without a statx call. A d_type of DT_UNKNOWN still
    // reaches statx, which is why S_ISLNK is tested again below.
    if (type == DT_LNK) {
        out.kind = EntryKind::skipped;
        return true;
    }
    struct statx sx;
    // AT_NO_AUTOMOUNT keeps an automount point from mounting just because it was described. A
    // failure here, such as an entry removed since it was listed, makes next() report failed.
    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kEntryFields, &sx) != 0) return false;
    // Built the same way as st_dev, so it compares equal to the dev that open_dir and
    // open_child_dir get from fstat.
    out.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.ino = static_cast<uint64_t>(sx.stx_ino);
    out.nlink = static_cast<uint64_t>(sx.stx_nlink);
    if (S_ISLNK(sx.stx_mode)) {
        out.kind = EntryKind::skipped;
    } else if (S_ISDIR(sx.stx_mode)) {
        // A directory on another mount is a mount point: not entered.
        const bool other = on_another_mount(dir, MountPlace{out.dev, mount_of(sx)});
        out.kind = other ? EntryKind::skipped : EntryKind::directory;
        // Kept only for directories, where open_child_dir uses it to decide whether to try
        // O_NOATIME.
        out.uid = static_cast<uint32_t>(sx.stx_uid);
    } else {
        out.kind = EntryKind::file;
        out.size = static_cast<uint64_t>(sx.stx_size);
        // stx_blocks counts 512-byte units whatever the block size.
        out.disk = static_cast<uint64_t>(sx.stx_blocks) * 512;
        out.mtime_ms = mtime_ms(sx.stx_mtime);
    }
    return true;
}

}  // namespace

namespace {

// A handle of -1 means no open descriptor.
int fd_of(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

OpenDir::~OpenDir() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

OpenDir::OpenDir(OpenDir&& other) noexcept
    : handle_(other.handle_), dev_(other.dev_), ino_(other.ino_), mount_(other.mount_) {
    // Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor.
    other.handle_ = -1;
}

OpenDir& OpenDir::operator=(OpenDir&& other) noexcept {
    // Without this check, a self-move would close the descriptor it then adopts.
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        handle_ = other.handle_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        mount_ = other.mount_;
        other.handle_ = -1;
    }
    return *this;
}

// Descriptor-relative calls take every name as it is.
std::string walk_root_path(const std::string& root) { return root; }

Result<OpenDir> open_dir(const std::string& path) {
    OpenDir dir;
    dir.handle_ = open_root_dir(path);
    // If a later step fails, `dir` already holds the descriptor, and its destructor closes it.
    if (dir.handle_ < 0) return os_error(errno);
    struct stat st;
    if (::fstat(fd_of(dir.handle_), &st) != 0) return os_error(errno);
    dir.dev_ = static_cast<uint64_t>(st.st_dev);
    dir.ino_ = static_cast<uint64_t>(st.st_ino);
    dir.mount_ = mount_of_open(fd_of(dir.handle_));
    return dir;
}

Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name, const ListedDir& listed,
                               bool reached_again) {
    // Read once per process.
    static const uid_t euid = ::geteuid();
    char own[NAME_MAX + 1];
    // Length is checked before the copy, so at most NAME_MAX bytes and the terminator go into
    // `own`; a string_view need not be terminated.
    if (name.size() > NAME_MAX) return os_error(ENAMETOOLONG);
    std::memcpy(own, name.data(), name.size());
    own[name.size()] = '\0';
    OpenDir dir;
    // O_NOATIME is attempted only for root or the directory's owner, since anyone else would get
    // EPERM and pay for a second openat. O_NOFOLLOW makes a link put in the directory's place fail
    // to open instead of being followed.
    dir.handle_ = open_dir_at(fd_of(parent.handle_), own, euid == 0 || listed.uid == euid, O_NOFOLLOW);
    if (dir.handle_ < 0) return os_error(errno);
    // The identity is checked only on request; otherwise the listed dev and ino are used as they
    // are.
    if (reached_again) {
        struct stat st;
        if (::fstat(fd_of(dir.handle_), &st) != 0) return os_error(errno);
        // Replaced since it was listed: not the directory the walk met.
        if (static_cast<uint64_t>(st.st_dev) != listed.dev || static_cast<uint64_t>(st.st_ino) != listed.ino)
            return os_error(ENOENT);
    }
    dir.dev_ = listed.dev;
    dir.ino_ = listed.ino;
    // Entered directories are on their parent's mount.
    dir.mount_ = parent.mount_;
    return dir;
}

// pos and len mark the unread part of buf. eof starts true, so next() before start() reports end.
struct DirReader::State {
    std::vector<char> buf = std::vector<char>(kListingChunk);
    size_t pos = 0;
    size_t len = 0;
    int fd = -1;
    MountPlace place;
    bool eof = true;
};

DirReader::DirReader() : state_(std::make_unique<State>()) {}
DirReader::~DirReader() = default;

// The descriptor is borrowed, so the OpenDir must outlive the reading. Resetting pos and len
// discards records left over from a previous directory.
void DirReader::start(const OpenDir& dir) {
    State& r = *state_;
    r.fd = fd_of(dir.handle_);
    r.place = MountPlace{dir.dev_, dir.mount_};
    r.pos = r.len = 0;
    r.eof = false;
}

NextStatus DirReader::next(DirEntry& out) {
    State& r = *state_;
    for (;;) {
        if (r.pos >= r.len) {
            if (r.eof) return NextStatus::end;
            const ssize_t n = ::getdents64(r.fd, r.buf.data(), r.buf.size());
            if (n < 0) {
                // A call interrupted by a signal is repeated. Any other error ends the listing,
                // and later calls then report end.
                if (errno == EINTR) continue;
                r.eof = true;
                return NextStatus::failed;
            }
            if (n == 0) {
                r.eof = true;
                return NextStatus::end;
            }
            r.pos = 0;
            r.len = static_cast<size_t>(n);
        }
        const auto* d = reinterpret_cast<const struct dirent64*>(r.buf.data() + r.pos);
        // The position moves past the record before it is described, so a later call after a
        // failed entry goes on with the next one.
        r.pos += d->d_reclen;
        if (is_dot_or_dotdot(d->d_name)) continue;
        if (!describe_entry(r.fd, r.place, d->d_name, d->d_type, out)) return NextStatus::failed;
        return NextStatus::entry;
    }
}

}  // namespace tw::platform
