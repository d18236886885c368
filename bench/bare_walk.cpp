// The floor of a scan, for the benchmark: getdents64 and one fstatat per
// entry over a tree with N threads, adding up files and bytes and nothing
// else (no tree, no names kept, no limits on open descriptors).
//
//   bare_walk ROOT THREADS
//
// Prints "files dirs bytes". Subfolders are opened relative to their
// parent's descriptor, which stays open until its last subfolder is opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns one directory descriptor and closes it in its destructor, so a folder shared by several
// queued subfolders stays open until the last Task holding it lets go.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { ::close(fd); }
};

// A folder still to open, named relative to the parent's descriptor, or to the working directory
// when parent is null (only the root task); dev is the root's device, passed down unchanged.
struct Task {
    std::shared_ptr<Fd> parent;
    std::string name;
    dev_t dev;
};

std::mutex mutex;
std::condition_variable wake;
std::vector<Task> tasks;
// Counts workers holding a task; with an empty queue, busy == 0 means no one can add work, which
// is how every worker knows to stop.
unsigned busy = 0;
std::atomic<uint64_t> total_files{0}, total_dirs{0}, total_bytes{0};

// O_NOATIME fails with EPERM when the caller does not own the folder and lacks the privilege, so
// only that error retries without it; other failures return -1 as is.
int open_dir(int parent, const char* name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(parent, name, flags | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : ::openat(parent, name, flags);
}

void worker() {
    std::vector<char> buf(32 * 1024);
    std::vector<std::string> subdirs;
    uint64_t files = 0, dirs = 0, bytes = 0;
    for (;;) {
        Task t;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [] { return !tasks.empty() || busy == 0; });
            if (tasks.empty()) break;
            t = std::move(tasks.back());
            tasks.pop_back();
            // Incremented under the same lock as the pop, so no other worker sees an empty queue
            // with busy at 0 while this task may still add subfolders.
            ++busy;
        }
        const int fd = open_dir(t.parent ? t.parent->fd : AT_FDCWD, t.name.c_str());
        // Dropping the reference right after the open lets the parent's descriptor close as soon
        // as its last subfolder is open.
        t.parent.reset();
        subdirs.clear();
        if (fd >= 0) {
            for (;;) {
                const long n = ::getdents64(fd, buf.data(), buf.size());
                if (n <= 0) break;
                for (long pos = 0; pos < n;) {
                    const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + pos);
                    // Advanced before any continue, so skipped entries still move to the next
                    // record.
                    pos += d->d_reclen;
                    const char* name = d->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    // Entries of unknown type fall through to fstatat, whose S_ISLNK check below
                    // still leaves symlinks out.
                    if (d->d_type == DT_LNK) continue;
                    struct stat st;
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    if (S_ISDIR(st.st_mode)) {
                        // Folders on another device are neither counted nor walked.
                        if (st.st_dev == t.dev) subdirs.emplace_back(name);
                    } else if (!S_ISLNK(st.st_mode)) {
                        ++files;
                        bytes += static_cast<uint64_t>(st.st_size);
                    }
                }
            }
            // Counts only queued subfolders; main adds 1 for the root, so a root with three empty
            // subfolders prints 4.
            dirs += subdirs.size();
            if (subdirs.empty()) {
                ::close(fd);
            } else {
                auto shared = std::make_shared<Fd>(fd);
                std::lock_guard lock(mutex);
                for (std::string& s : subdirs) tasks.push_back(Task{shared, std::move(s), t.dev});
            }
        }
        std::lock_guard lock(mutex);
        --busy;
        // Wakes all waiters to recheck: new tasks may be queued, or busy reached 0 and they must
        // exit.
        wake.notify_all();
    }
    // Each thread keeps plain counters and adds them to the atomics once, at exit.
    total_files += files;
    total_dirs += dirs;
    total_bytes += bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_walk ROOT THREADS\n");
        return 2;
    }
    struct stat st;
    if (::stat(argv[1], &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // stat follows a symlinked ROOT; its st_dev bounds the walk.
    tasks.push_back(Task{nullptr, argv[1], st.st_dev});
    // A non-numeric count gives 0 from atoi and is raised to 1.
    const int n = std::max(1, std::atoi(argv[2]));
    std::vector<std::thread> pool;
    for (int i = 0; i < n; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(total_files.load()),
                static_cast<unsigned long long>(total_dirs.load() + 1),
                static_cast<unsigned long long>(total_bytes.load()));
    return 0;
}
