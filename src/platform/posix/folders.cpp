/*
 * Finds the user's and the system's folders: home, application data, the private runtime folder,
 * volume space, mount points and the program's own folder, and lists folder entries. Environment
 * variables come first when they are set and well formed, with the password database or fixed
 * paths as fallbacks. Values that are not valid UTF-8 are passed over.
 */
#include "platform/folders.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/utf8.hpp"
#include "platform/errors.hpp"

namespace tw::platform {

namespace {

std::string password_db_home() {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // Any failure, including a buffer too small for the record, gives an empty string.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return {};
    return pw.pw_dir;
}

}  // namespace

// Tries HOME, then the password database, and falls back to "/", so the result is never empty.
std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) return home;
    std::string from_db = password_db_home();
    if (!from_db.empty() && is_valid_utf8(from_db)) return from_db;
    return "/";
}

std::string app_data_dir() {
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata && is_valid_utf8(appdata))
        return std::string(appdata) + "/Tarnwell";
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/' && is_valid_utf8(xdg))
        return std::string(xdg) + "/Tarnwell";
    std::string home = home_dir();
    // Adds a slash when missing, so "/home/u" and "/" both join the relative part with exactly one
    // slash.
    if (home.empty() || home.back() != '/') home.push_back('/');
    return home + ".local/share/Tarnwell";
}

std::string default_scan_root() { return "/"; }

Result<std::vector<ListedEntry>> list_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // On success the DIR takes fd, and closedir closes it. On failure fd must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    std::vector<ListedEntry> out;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = e->d_type == DT_DIR;
        // A link or an unknown type is resolved with fstatat, which follows links, so a link to a
        // folder counts as a folder. A failed stat counts as not a folder.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        // A leading dot marks the entry as hidden.
        out.push_back({std::string(name), name.front() == '.', is_dir});
    }
    ::closedir(dir);
    return out;
}

std::optional<std::string> user_runtime_dir() {
    // Only a folder of the user's own that no one else may enter holds the
    // files that carry secrets.
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/') return std::nullopt;
    struct stat st;
    // lstat does not follow links, so a link is refused, as is a folder owned by someone else or
    // one with any group or other permission bit.
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    return std::string(dir);
}

std::optional<VolumeSpace> volume_space(const std::string& path) {
    struct statvfs info;
    // Counts where free blocks exceed the total are refused.
    if (::statvfs(path.c_str(), &info) != 0 || info.f_blocks < info.f_bfree) return std::nullopt;
    const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    // Gives total, used and available-to-unprivileged bytes: unit 4096 with 1000 blocks, 400 free
    // and 350 available gives 4096000, 2457600 and 1433600.
    return VolumeSpace{unit * info.f_blocks, unit * (info.f_blocks - info.f_bfree), unit * info.f_bavail};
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
            // Decodes a three-digit octal escape: "\040" is 0*64+4*8+0 = 32, a space.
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

std::string executable_dir() {
    std::vector<char> buf(4096);
    // readlink writes no terminating NUL, so the length n builds the string. "/usr/bin/tool" gives
    // "/usr/bin".
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace tw::platform
