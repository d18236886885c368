// Depth-first directory listing over getdents64 and fstatat, relative to the
// parent's descriptor. See DirStack in platform.hpp.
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

constexpr size_t kListingChunk = 32 * 1024;

struct Level {
    int fd = -1;
    uint64_t dev = 0;
    uint64_t ino = 0;
    std::optional<uint64_t> mount;
    std::string name;       // the root's path, or the raw entry name
    std::vector<char> buf;  // getdents64 records not yet reported
    size_t pos = 0;
    size_t len = 0;
    bool eof = false;
    int pending_errno = 0;  // a listing failure to report once its entries are used up
    bool unreachable = false;
};

uint64_t mtime_ms(const struct statx_timestamp& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

constexpr unsigned kEntryFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE |
                                  STATX_BLOCKS | STATX_MTIME | STATX_MNT_ID;

std::optional<uint64_t> mount_of(const struct statx& sx) {
    if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return static_cast<uint64_t>(sx.stx_mnt_id);
}

// The mount of an open directory, where the system tells it.
std::optional<uint64_t> mount_of_open(int fd) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return std::nullopt;
    return mount_of(sx);
}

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
    if (!at) {
        errno = at.os_code();
        return -1;
    }
    return open_dir_at(at->dir.get(), at->rest.c_str(), true, 0);
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills `out` for the entry `name` of the directory open at `fd`, which lies
// at `dir`. False when the entry's metadata cannot be read.
bool describe_entry(int fd, const MountPlace& dir, const char* name, unsigned char type, DirEntry& out) {
    out.name = std::string_view(name, std::strlen(name));
    out.size = out.disk = out.mtime_ms = out.dev = out.ino = out.nlink = 0;
    out.uid = 0;
    if (type == DT_LNK) {
        out.kind = EntryKind::skipped;
        return true;
    }
    struct statx sx;
    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kEntryFields, &sx) != 0) return false;
    out.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.ino = static_cast<uint64_t>(sx.stx_ino);
    out.nlink = static_cast<uint64_t>(sx.stx_nlink);
    if (S_ISLNK(sx.stx_mode)) {
        out.kind = EntryKind::skipped;
    } else if (S_ISDIR(sx.stx_mode)) {
        // A directory on another mount is a mount point: not entered.
        const bool other = on_another_mount(dir, MountPlace{out.dev, mount_of(sx)});
        out.kind = other ? EntryKind::skipped : EntryKind::directory;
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

struct DirStack::Impl {
    size_t open_limit;
    size_t open_count = 0;
    // Every level below this index is closed.
    size_t shallowest_open = 0;
    std::vector<Level> levels;
    std::vector<std::vector<char>> spare_buffers;
    uid_t euid = ::geteuid();
    // Metadata of the last directory entry reported, for push_child.
    uint64_t last_dev = 0;
    uint64_t last_ino = 0;
    uid_t last_uid = 0;

    std::vector<char> take_buffer() {
        if (!spare_buffers.empty()) {
            std::vector<char> b = std::move(spare_buffers.back());
            spare_buffers.pop_back();
            return b;
        }
        return std::vector<char>(kListingChunk);
    }

    void close_level(Level& l) {
        if (l.fd >= 0) {
            ::close(l.fd);
            l.fd = -1;
            --open_count;
        }
    }

    // Reads the rest of a level's listing into memory so that its descriptor
    // can be closed without losing its place. Only what is left to report is
    // kept, in a buffer of its size: a deep walk holds many such levels.
    void drain(Level& l) {
        if (!l.eof) {
            if (l.pos > 0) {
                std::memmove(l.buf.data(), l.buf.data() + l.pos, l.len - l.pos);
                l.len -= l.pos;
                l.pos = 0;
            }
            for (;;) {
                if (l.buf.size() - l.len < kListingChunk) l.buf.resize(l.buf.size() * 2 + kListingChunk);
                const ssize_t n = ::getdents64(l.fd, l.buf.data() + l.len, l.buf.size() - l.len);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    l.pending_errno = errno;
                    break;
                }
                if (n == 0) break;
                l.len += static_cast<size_t>(n);
            }
            l.eof = true;
        }
        std::vector<char> rest(l.buf.begin() + static_cast<ptrdiff_t>(l.pos),
                               l.buf.begin() + static_cast<ptrdiff_t>(l.len));
        give_back(std::move(l.buf));
        l.buf = std::move(rest);
        l.len -= l.pos;
        l.pos = 0;
    }

    void give_back(std::vector<char>&& buf) {
        if (buf.size() == kListingChunk) spare_buffers.push_back(std::move(buf));
    }

    // Closes the shallowest open levels below index `keep_from` until a
    // descriptor may be opened within the limit.
    void make_room(size_t keep_from) {
        size_t& i = shallowest_open;
        while (open_count >= open_limit) {
            while (i < keep_from && levels[i].fd < 0) ++i;
            if (i >= keep_from) return;
            drain(levels[i]);
            close_level(levels[i]);
        }
    }

    // Whether a closed level still needs its descriptor: entries or a
    // failure left to report.
    static bool needs_reopening(const Level& l) {
        return l.fd < 0 && !l.unreachable && (l.pos < l.len || l.pending_errno != 0 || !l.eof);
    }

    // Reopens the closed level `k` through its open child's "..": one step,
    // where reopening by name would climb down from the nearest open
    // ancestor. Left closed (and reopened by name) unless ".." is still the
    // directory the walk came from.
    void reopen_from_child(size_t k) {
        const int fd = open_dir_at(levels[k + 1].fd, "..", false, 0);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != levels[k].dev ||
            static_cast<uint64_t>(st.st_ino) != levels[k].ino) {
            ::close(fd);
            return;
        }
        levels[k].fd = fd;
        ++open_count;
        shallowest_open = std::min(shallowest_open, k);
    }

    // Reopens level k (and any closed levels between it and the nearest open
    // ancestor) by name, checking that each is still the same directory.
    bool ensure_open(size_t k) {
        if (levels[k].fd >= 0) return true;
        if (levels[k].unreachable) return false;
        size_t j = k;
        while (j > 0 && levels[j - 1].fd < 0) --j;
        shallowest_open = std::min(shallowest_open, j);
        for (size_t i = j; i <= k; ++i) {
            make_room(i == 0 ? 0 : i - 1);
            const int fd = i == 0 ? open_root_dir(levels[i].name)
                                  : open_dir_at(levels[i - 1].fd, levels[i].name.c_str(), true, O_NOFOLLOW);
            struct stat st;
            bool same = fd >= 0 && ::fstat(fd, &st) == 0 &&
                        static_cast<uint64_t>(st.st_dev) == levels[i].dev &&
                        static_cast<uint64_t>(st.st_ino) == levels[i].ino;
            if (!same) {
                if (fd >= 0) ::close(fd);
                for (size_t m = i; m <= k; ++m) levels[m].unreachable = true;
                return false;
            }
            levels[i].fd = fd;
            ++open_count;
        }
        return true;
    }

    Level& push_level(int fd, uint64_t dev, uint64_t ino, std::optional<uint64_t> mount, std::string name) {
        Level l;
        l.fd = fd;
        l.dev = dev;
        l.ino = ino;
        l.mount = mount;
        l.name = std::move(name);
        l.buf = take_buffer();
        ++open_count;
        levels.push_back(std::move(l));
        return levels.back();
    }
};

DirStack::DirStack(size_t open_limit) : impl_(std::make_unique<Impl>()) {
    impl_->open_limit = open_limit < 2 ? 2 : open_limit;
}

DirStack::~DirStack() {
    for (Level& l : impl_->levels) impl_->close_level(l);
}

size_t DirStack::depth() const { return impl_->levels.size(); }

Result<void> DirStack::push_root(const std::string& path) {
    Impl& s = *impl_;
    s.make_room(s.levels.size());
    const int fd = open_root_dir(path);
    if (fd < 0) return os_error(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    s.push_level(fd, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), mount_of_open(fd),
                 path);
    return {};
}

Result<void> DirStack::push_child(std::string_view name) {
    Impl& s = *impl_;
    std::string own(name);
    const size_t top = s.levels.size() - 1;
    if (!s.ensure_open(top)) return os_error(ENOENT);
    s.make_room(top);
    const bool noatime = s.euid == 0 || s.last_uid == s.euid;
    const int fd = open_dir_at(s.levels[top].fd, own.c_str(), noatime, O_NOFOLLOW);
    if (fd < 0) return os_error(errno);
    // Entered directories are on their parent's mount.
    s.push_level(fd, s.last_dev, s.last_ino, s.levels[top].mount, std::move(own));
    return {};
}

void DirStack::pop() {
    Impl& s = *impl_;
    const size_t top = s.levels.size() - 1;
    if (top > 0 && s.levels[top].fd >= 0 && Impl::needs_reopening(s.levels[top - 1]))
        s.reopen_from_child(top - 1);
    Level& l = s.levels.back();
    s.close_level(l);
    s.give_back(std::move(l.buf));
    s.levels.pop_back();
    s.shallowest_open = std::min(s.shallowest_open, s.levels.size());
}

NextStatus DirStack::next(DirEntry& out) {
    Impl& s = *impl_;
    const size_t top = s.levels.size() - 1;
    Level& l = s.levels[top];
    for (;;) {
        if (l.pos >= l.len) {
            if (l.pending_errno != 0) {
                l.pending_errno = 0;
                return NextStatus::failed;
            }
            if (l.eof) return NextStatus::end;
            const ssize_t n = ::getdents64(l.fd, l.buf.data(), l.buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                l.eof = true;
                return NextStatus::failed;
            }
            if (n == 0) {
                l.eof = true;
                return NextStatus::end;
            }
            l.pos = 0;
            l.len = static_cast<size_t>(n);
        }
        const auto* d = reinterpret_cast<const struct dirent64*>(l.buf.data() + l.pos);
        l.pos += d->d_reclen;
        if (is_dot_or_dotdot(d->d_name)) continue;
        if (d->d_type != DT_LNK && !s.ensure_open(top)) return NextStatus::failed;
        if (!describe_entry(l.fd, MountPlace{l.dev, l.mount}, d->d_name, d->d_type, out))
            return NextStatus::failed;
        if (out.kind == EntryKind::directory) {
            s.last_dev = out.dev;
            s.last_ino = out.ino;
            s.last_uid = out.uid;
        }
        return NextStatus::entry;
    }
}

// ---- OpenDir and DirReader -----------------------------------------------

namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

OpenDir::~OpenDir() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

OpenDir::OpenDir(OpenDir&& other) noexcept
    : handle_(other.handle_), dev_(other.dev_), ino_(other.ino_), mount_(other.mount_) {
    other.handle_ = -1;
}

OpenDir& OpenDir::operator=(OpenDir&& other) noexcept {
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
    static const uid_t euid = ::geteuid();
    char own[NAME_MAX + 1];
    if (name.size() > NAME_MAX) return os_error(ENAMETOOLONG);
    std::memcpy(own, name.data(), name.size());
    own[name.size()] = '\0';
    OpenDir dir;
    dir.handle_ = open_dir_at(fd_of(parent.handle_), own, euid == 0 || listed.uid == euid, O_NOFOLLOW);
    if (dir.handle_ < 0) return os_error(errno);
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
        r.pos += d->d_reclen;
        if (is_dot_or_dotdot(d->d_name)) continue;
        if (!describe_entry(r.fd, r.place, d->d_name, d->d_type, out)) return NextStatus::failed;
        return NextStatus::entry;
    }
}

}  // namespace tw::platform
