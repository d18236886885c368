/*
 * Implements the POSIX side of the test fixtures: temporary folders that are cleaned up even after
 * a test has taken permissions away, sparse files and FIFOs, exact modification times, and child
 * processes run with stdout and stderr captured, optionally as the unprivileged user nobody.
 * Folder chains too deep for path-based calls are built and torn down through directory
 * descriptors, and make_deep_chain and remove_deep_chain must be given the same folder name to
 * pair up. The ScopedEnv class in the header saves and restores variables through get_env and
 * set_env here.
 */
#include "support/fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

// The process's own environment, passed to posix_spawnp so that every child inherits the current
// variables, including any set through set_env.
extern char** environ;

namespace tw::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing six X characters in place, so the template must sit in a
    // writable buffer, and the filled-in name becomes the folder's path.
    std::string tmpl = (fs::temp_directory_path() / "tarnwell-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back permissions a test took away, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are left alone so that nothing outside the folder gets its permissions changed;
        // a folder's permissions are added when it is visited, before increment descends into it,
        // so a folder a test made unreadable can still be listed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Every step reports through ec rather than throwing, so no failure escapes the destructor.
    fs::remove_all(path_, ec);
}

void make_sparse(const fs::path& p, uint64_t size) {
    fs::create_directories(p.parent_path());
    // ftruncate lengthens the fresh, empty file to size without writing any data, which leaves a
    // hole on filesystems that support them.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("sparse file failed");
    ::close(fd);
}

void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // An existing entry at p makes mkfifo fail, and this throws.
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void set_mtime_ms(const fs::path& p, int64_t ms) {
    struct timespec ts[2];
    // Floor division, so that a negative time still gets a nanosecond part in 0..999999: -1500 ms
    // gives sec -1 and rem -500, corrected to sec -2 and rem 500, that is -2 s + 0.5 s.
    int64_t sec = ms / 1000;
    int64_t rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        sec -= 1;
    }
    // Access time and modification time are both set to the same instant.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(sec);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(rem * 1000000);
    // AT_SYMLINK_NOFOLLOW changes a symlink's own times, not those of its target.
    if (::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed");
}

void open_up_to_root(const fs::path& p) {
    // Visits p and then each parent in turn, stopping before the root (or, for a relative path,
    // when it runs out): "/tmp/a/b" touches /tmp/a/b, /tmp/a and /tmp. Errors are ignored one
    // folder at a time, so a folder owned by someone else does not stop the walk.
    for (fs::path q = p; !q.empty() && q != q.root_path(); q = q.parent_path()) {
        std::error_code ec;
        fs::permissions(
            q,
            fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
            fs::perm_options::add, ec);
    }
}

namespace {

// Reads until end of file or an error, retrying reads that a signal interrupts; end of file comes
// only once every writer has closed its end.
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the pipe ends from leaking into the child; dup2 clears the flag on
    // descriptors 1 and 2, so the child keeps only those copies.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers, and the strings in argv outlive the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], which lets run_as_nobody name setpriv without a
    // folder.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Once the child is spawned, the parent closes its own write ends, so each drain reaches end
    // of file when the child, the only remaining writer, exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
    ProcessResult r;
    // stderr is drained on a second thread while stdout is drained here: reading one pipe after
    // the other could stall, with the child blocked on a full pipe that nobody is reading.
    std::thread err_reader([&] { r.err = drain(err_pipe[0]); });
    r.out = drain(out_pipe[0]);
    err_reader.join();
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL (9) gives
    // 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ProcessResult run_as_nobody(const std::vector<std::string>& argv) {
    // Without root, permission bits already apply to this process's children.
    if (::geteuid() != 0) return run_process(argv);
    // As root, setpriv sets the real and effective user and group to nobody and nogroup and drops
    // supplementary groups before running argv; "--" keeps argv's options from being read as
    // setpriv's.
    std::vector<std::string> full = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_process(full);
}

// The value of the TARNWELL_EXE macro, fixed when this file is compiled.
std::string tarnwell_exe() { return TARNWELL_EXE; }

// Names come in the order readdir delivers them, unsorted; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace tw::test

namespace tw::test {

// Works through descriptors opened relative to the parent, so path length never matters. Files go
// at level 0, at every multiple of file_every and at the bottom: depth 5 with file_every 2 puts
// "f" at levels 0, 2, 4 and 5. The returned path is root followed by depth copies of "/name".
std::string make_deep_chain(const fs::path& root, int depth, int file_every, const std::string& name) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level <= depth; ++level) {
        // A failed openat of the child from the previous level is caught here, at the top of the
        // next pass.
        if (fd < 0) throw std::runtime_error("deep chain: open failed");
        if (level % file_every == 0 || level == depth) {
            const int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (f < 0 || ::write(f, "x", 1) != 1) throw std::runtime_error("deep chain: file failed");
            ::close(f);
        }
        if (level == depth) break;
        if (::mkdirat(fd, name.c_str(), 0755) != 0) throw std::runtime_error("deep chain: mkdir failed");
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = child;
    }
    ::close(fd);
    std::string bottom = root.string();
    for (int level = 0; level < depth; ++level) bottom += "/" + name;
    return bottom;
}

// First descends through name as far as the chain goes, counting the levels, then climbs back,
// removing the "f" file and the emptied child at each level. Errors from unlinkat are ignored.
// remove_all on root then clears whatever remains.
void remove_deep_chain(const fs::path& root, const std::string& name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    while (fd >= 0) {
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child < 0) break;
        ::close(fd);
        fd = child;
        ++depth;
    }
    // Climb back through ".." and remove each level on the way up.
    for (; fd >= 0 && depth >= 0; --depth) {
        ::unlinkat(fd, "f", 0);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        // At depth 0, fd is root itself, so there is no parent to climb to.
        if (depth == 0) break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
    }
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Answers nullopt only when the variable is unset; a variable set to an empty value answers an
// empty string.
std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// setenv is called with overwrite set to 1, so an existing value is replaced.
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace tw::test
