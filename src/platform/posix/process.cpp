/*
 * Starts other programs through posix_spawnp, with standard output and error sent to the null
 * device, and answers questions about processes, the command line and the current folder. Every
 * start goes through spawn. launch and launch_in start detached children and pass their ids to a
 * reaping thread. run_with_input feeds the child's standard input through a pipe and then waits
 * for its exit status.
 */
#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/utf8.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/posix/process.hpp"

extern char** environ;

namespace tw::platform {
namespace {

// A pipe's two ends, closed when the object goes.
struct Pipe {
    // -1 marks an end that is already closed or handed on. Callers reset the field after closing
    // an end themselves, so the destructor never closes it twice.
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// Copies are deleted because two objects would destroy the same action list.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// A detached thread waits for the child so that it does not stay a zombie. It retries only on
// EINTR.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A waitpid failure and a child ended by a signal both give -1.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Starts argv with standard input from `stdin_fd` (or the null device).
// The child gets default signal handling and an empty signal mask, whatever
// this process blocks or ignores; a detached child gets a session of its
// own, so that a Ctrl-C meant for this program does not reach it.
Result<pid_t> spawn(const std::vector<std::string>& argv, int stdin_fd, bool detached = false,
                    int folder = -1) {
    if (argv.empty()) return os_error(EINVAL);
    // The program would see each argument cut at its first NUL.
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos) return os_error(EINVAL);
    SpawnAttributes sa;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Caught signals return to their default at exec on their own, but ignored ones stay ignored,
    // so these four are reset here.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&sa.attr, flags);
    SpawnActions fa;
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa.actions, stdin_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (folder >= 0) posix_spawn_file_actions_addfchdir_np(&fa.actions, folder);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &fa.actions, &sa.attr, args.data(), environ);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) return os_error(rc);
    return pid;
}

}  // namespace

// A name containing a slash is returned as given. PATH entries are tried in order, and an empty
// entry means the current folder. Only a regular file this process may execute counts. Example:
// PATH "/bin::/usr/bin" tries /bin/x, then ./x, then /usr/bin/x.
std::optional<std::string> find_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.push_back('/');
        candidate.append(name);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<void> launch(const std::vector<std::string>& argv) { return launch_in(-1, argv); }

Result<void> launch_in(int folder, const std::vector<std::string>& argv) {
    // The child's id goes to the reaper, so the caller never waits on it.
    auto pid = spawn(argv, -1, true, folder);
    if (!pid) return std::move(pid).take_error();
    reap_in_background(*pid);
    return {};
}

bool process_running(int64_t pid) {
    // Ids that kill() reads as process groups or that pid_t cannot hold
    // name no process.
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    // Signal 0 only checks the target. EPERM means a process exists that this user may not signal.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input) {
    ignore_broken_pipe();
    Pipe p;
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child. The dup2 in spawn gives the child a copy of the
    // read end as standard input, and that copy does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
    p.read = fds[0];
    p.write = fds[1];
    auto pid = spawn(argv, p.read);
    if (!pid) return std::move(pid).take_error();
    ::close(p.read);
    p.read = -1;
    while (!input.empty()) {
        const ssize_t n = ::write(p.write, input.data(), input.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            reap_in_background(*pid);
            return os_error(e);
        }
        input.remove_prefix(static_cast<size_t>(n));
    }
    ::close(p.write);
    p.write = -1;
    return wait_for(*pid);
}

Result<std::vector<std::string>> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        std::string arg(argv[i]);
        if (!is_valid_utf8(arg))
            return fail("command-line argument " + std::to_string(i) + " is not valid UTF-8");
        args.push_back(std::move(arg));
    }
    return args;
}

Result<std::string> current_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        // getcwd reports ERANGE when the buffer is too small. The buffer then doubles, 4096 to
        // 8192 and so on, until the path fits.
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE) return os_error(errno);
        buf.resize(buf.size() * 2);
    }
}

// A nice value of 10 lowers the thread's priority. On systems other than Linux the call does
// nothing.
void run_this_thread_behind() {
#ifdef __linux__
    // Linux keeps a nice value per thread, which the threads it starts inherit.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

}  // namespace tw::platform
