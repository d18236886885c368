/*
 * POSIX system helpers: random bytes, the folders a folder holds, the mount table, and blocking
 * and waiting for SIGINT and SIGTERM. A thread started before block_stop_signals keeps those
 * signals unblocked and may receive one in place of the thread in sigwait.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

namespace tw::platform {

Result<std::string> random_bytes(size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        done += static_cast<size_t>(n);
    }
    return out;
}

// O_DIRECTORY makes a path that is not a folder fail at once. If fdopendir fails, the descriptor
// still belongs to this code and is closed here; after success, closedir closes it along with the
// stream.
Result<std::vector<FolderEntry>> list_folders(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return fail(os_error_text(e));
    }
    std::vector<FolderEntry> out;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // d_type is used as given unless it reports a link or unknown. In those cases fstatat
        // follows the link, so a link to a folder is listed and a broken link is not.
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) out.push_back({std::string(name), name.front() == '.'});
    }
    ::closedir(dir);
    return out;
}

std::vector<std::string> mount_points() {
    std::vector<std::string> out;
    FILE* f = ::fopen("/proc/self/mounts", "re");
    if (!f) return out;
    char line[8192];
    while (::fgets(line, sizeof line, f)) {
        // "device mountpoint type options …", with spaces in names as \040.
        const char* p = std::strchr(line, ' ');
        if (!p) continue;
        ++p;
        std::string point;
        for (; *p && *p != ' '; ++p) {
            // Decodes three-digit octal escapes. Example: "\040" gives 0*64 + 4*8 + 0 = 32, a
            // space, and p then skips the three digits.
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '7' && p[2] && p[3]) {
                point.push_back(static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')));
                p += 3;
            } else {
                point.push_back(*p);
            }
        }
        out.push_back(std::move(point));
    }
    ::fclose(f);
    return out;
}

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal() {
    const sigset_t set = stop_signals();
    int sig = 0;
    // sigwait returns an error number without setting errno. The loop repeats until SIGINT or
    // SIGTERM is taken.
    while (::sigwait(&set, &sig) != 0) {
    }
}

}  // namespace tw::platform
