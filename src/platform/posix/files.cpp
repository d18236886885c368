/*
 * Wraps POSIX file calls in Result-returning functions for metadata, reading, writing, atomic
 * replacement, private files and folders, and folder listings. stat_path and open_regular_file go
 * through reach_path, which yields a folder descriptor and a short remaining name for the *at
 * calls, so paths of PATH_MAX bytes or more still work. InputFile and OutputFile own a descriptor
 * in handle_; a move hands it over and leaves -1 behind. OutputFile closes only when owned_ is
 * set, which keeps standard_output from closing stdout. Read and write loops retry on EINTR, and
 * other failures become os_error carrying errno.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/posix/long_path.hpp"

namespace tw::platform {

// Uses the GNU strerror_r, whose returned pointer may differ from buf; code 2 gives "<message> (os
// error 2)".
std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message, possibly a static one.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

// fstatat with flags 0 follows a final symbolic link, so meta describes its target; dev and ino
// together identify the file.
Result<PathMeta> stat_path(const std::string& path) {
    auto at = reach_path(path);
    if (!at) return std::move(at).take_error();
    struct stat st;
    if (::fstatat(at->dir.get(), at->rest.c_str(), &st, 0) != 0) return os_error(errno);
    PathMeta meta;
    meta.is_dir = S_ISDIR(st.st_mode);
    meta.is_regular = S_ISREG(st.st_mode);
    meta.size = static_cast<uint64_t>(st.st_size);
    meta.dev = static_cast<uint64_t>(st.st_dev);
    meta.ino = static_cast<uint64_t>(st.st_ino);
    meta.nlink = static_cast<uint64_t>(st.st_nlink);
    return meta;
}

// ---- InputFile ---------------------------------------------------------

InputFile::~InputFile() {
    // Moved-from objects hold -1, so only the final owner closes.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        // Self-assignment is skipped because closing first would close the descriptor being kept.
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = -1;
    }
    return *this;
}

// One read call, which may return fewer bytes than asked; 0 means end of file.
Result<size_t> InputFile::read(char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return os_error(errno);
    }
}

// Loops until size bytes arrive or the file ends, so a short count means end of file: asking 100
// bytes at offset 50 of a 120-byte file returns 70. pread leaves the file position alone.
Result<size_t> InputFile::read_at(char* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

Result<InputFile> open_regular_file(const std::string& path, bool sequential) {
    // O_NONBLOCK keeps a FIFO that replaced the file since it was listed from
    // blocking the open; the fstat below then refuses it.
    const int base = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    auto at = reach_path(path);
    if (!at) return std::move(at).take_error();
    // O_NOATIME is refused with EPERM when the caller does not own the file, hence the retry
    // without it.
    int fd = ::openat(at->dir.get(), at->rest.c_str(), base | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(at->dir.get(), at->rest.c_str(), base);
    if (fd < 0) return os_error(errno);
    // The file owns fd from here, so each early return below closes it through the destructor.
    InputFile file;
    file.handle_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return os_error(EINVAL);
    // size_ is the size at open time; later growth is not reflected.
    file.size_ = static_cast<uint64_t>(st.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode comes back for the reads; a failed F_GETFL leaves O_NONBLOCK set.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// ---- OutputFile --------------------------------------------------------

OutputFile::~OutputFile() {
    if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    other.handle_ = -1;
    other.owned_ = false;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (owned_ && handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = -1;
        other.owned_ = false;
    }
    return *this;
}

// write may take only part of the bytes, so the written count is dropped from the front and the
// rest goes again.
Result<void> OutputFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> OutputFile::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) return os_error(errno);
    return {};
}

// The object is marked closed before close runs, so the destructor cannot close fd a second time.
// EINTR from close counts as success rather than being retried. An unowned or already closed file
// returns success without doing anything.
Result<void> OutputFile::close() {
    if (!owned_ || handle_ < 0) return {};
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    owned_ = false;
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

Result<OutputFile> create_file(const std::string& path) {
    // Truncates an existing file; mode 0666 is narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    OutputFile file;
    file.handle_ = fd;
    file.owned_ = true;
    return file;
}

Result<OutputFile> create_regular_file(const std::string& path) {
    struct stat st;
    // This early check refuses an existing folder or device; a missing path passes and is created
    // below.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(kNotRegularFile);
    // Without blocking, should the path become a pipe meanwhile (a pipe
    // without a reader fails with ENXIO), and without truncating until it is
    // known to be a plain file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return errno == ENXIO ? fail(kNotRegularFile) : os_error(errno);
    OutputFile file;
    file.handle_ = fd;
    file.owned_ = true;
    // The check is repeated on the opened descriptor, since the name may have changed after the
    // stat.
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
    // Truncation waits until the target is known to be a regular file.
    if (::ftruncate(fd, 0) != 0) return os_error(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

OutputFile standard_output() {
    OutputFile file;
    // owned_ stays false, so neither close nor the destructor closes stdout.
    file.handle_ = STDOUT_FILENO;
    file.owned_ = false;
    return file;
}

// Writes to a pipe whose reader has gone then fail with EPIPE instead of ending the process.
void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

Result<void> read_file_into(const std::string& path, std::string& out) {
    // out is emptied first and again on a read error, so a failure leaves it empty.
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct stat st;
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    // One read straight into the buffer for the size the file has now, then
    // smaller reads for anything that grew meanwhile.
    out.resize(expected);
    size_t done = 0;
    for (;;) {
        // Grows by 64 KiB whenever the buffer is full. A 10-byte file reads 10 bytes, grows to
        // 65546, reads 0 and is trimmed back to 10. An empty file, or a failed fstat, starts
        // straight at 65536.
        if (done == out.size()) out.resize(out.size() + 65536);
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            out.clear();
            return os_error(e);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return {};
}

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    // The temporary name sits in the same folder as path, so the rename stays on one file system
    // and swaps the content in whole.
    std::string temp = path + std::string(kTempMarker) + std::to_string(::getpid());
    auto file = create_file(temp);
    if (!file) return std::move(file).take_error();
    // Each step runs only if the one before succeeded, and r keeps the first error. On any failure
    // the temporary file is removed and path is left as it was.
    Result<void> r = file->write_all(bytes);
    if (r) r = file->sync();
    if (r) r = file->close();
    if (r && ::rename(temp.c_str(), path.c_str()) != 0) r = os_error(errno);
    if (!r) ::unlink(temp.c_str());
    return r;
}

Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

Result<std::string> create_private_dir(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when absolute. Prefix "tw-" with no TMPDIR gives "/tmp/tw-XXXXXX".
    std::string pattern = tmp && tmp[0] == '/' ? tmp : "/tmp";
    pattern.append("/").append(prefix).append("XXXXXX");
    // mkdtemp makes the folder with mode 0700 under a name no one else has.
    if (!::mkdtemp(pattern.data())) return os_error(errno);
    return pattern;
}

Result<void> create_private_file(const std::string& path, std::string_view bytes) {
    // O_EXCL refuses a path that already exists and O_NOFOLLOW refuses a final symbolic link, so
    // only a newly created file is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    // 0600 whatever the umask says.
    if (::fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return os_error(e);
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as EIO, so the loop cannot spin. The partly written
        // file is then removed.
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return os_error(e);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // A failed close also removes the file, leaving no partial copy.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return os_error(e);
    }
    return {};
}

Result<void> remove_folder(const std::string& path) {
    // rmdir removes only empty folders.
    if (::rmdir(path.c_str()) != 0) return os_error(errno);
    return {};
}

// Makes every prefix up to each '/' and then the whole path, ignoring EEXIST. For "/a/b" the empty
// prefix is skipped and "/a" and "/a/b" are made.
Result<void> create_folders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
    }
    struct stat st;
    // EEXIST may have come from a file, so the whole path is checked to be a folder.
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    return {};
}

Result<std::vector<std::string>> list_names(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return os_error(errno);
    std::vector<std::string> out;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // "." and ".." are left out; other names come in readdir order.
        if (name != "." && name != "..") out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

}  // namespace tw::platform
