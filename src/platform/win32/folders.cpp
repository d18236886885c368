/*
 * Answers where things live on Windows: the user's home, the app's data folder under APPDATA,
 * drive roots, free space per volume, a folder's entries and the executable's folder. Most
 * functions fall back to a fixed value when a variable or system call gives nothing; list_folder
 * returns the system error instead. Names read from the system are kept as WTF-8, so names holding
 * unpaired surrogates survive.
 */
#include "platform/folders.hpp"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::last_error;

std::string home_dir() {
    // Any set value is returned, even an empty one; only an unset variable falls back to C:\.
    if (auto home = environment_variable("USERPROFILE")) return *home;
    return "C:\\";
}

std::string app_data_dir() {
    auto appdata = environment_variable("APPDATA");
    // An unset or empty APPDATA falls back to C:\, giving C:\Tarnwell.
    std::string base = appdata && !appdata->empty() ? *appdata : "C:\\";
    std::string out;
    join_path(out, base, "Tarnwell");
    return out;
}

std::string default_scan_root() { return "C:\\"; }

std::vector<std::string> mount_points() {
    std::vector<std::string> out;
    const DWORD drives = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (drives & (1u << i)) out.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
    return out;
}

std::optional<VolumeSpace> volume_space(const std::string& path) {
    // A drive without its medium answers with an error, not with a prompt
    // to insert one.
    DWORD previous_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    ULARGE_INTEGER for_user{}, total{}, total_free{};
    const BOOL known = ::GetDiskFreeSpaceExW(win32::wide(path).c_str(), &for_user, &total, &total_free);
    ::SetThreadErrorMode(previous_mode, nullptr);
    // Fails on a failed query and on a total below the free space, so the used figure, total minus
    // free, cannot wrap.
    if (!known || total.QuadPart < total_free.QuadPart) return std::nullopt;
    return VolumeSpace{total.QuadPart, total.QuadPart - total_free.QuadPart, for_user.QuadPart};
}

Result<std::vector<ListedEntry>> list_folder(const std::string& path) {
    WIN32_FIND_DATAW data;
    win32::FindHandle find = win32::find_first(win32::wide(path), data);
    if (!find.valid()) return last_error();
    std::vector<ListedEntry> out;
    do {
        if (win32::is_dot_name(data.cFileName)) continue;
        const bool hidden = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        // Links and junctions to folders carry the folder bit as well.
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back({win32::wtf8_from_wide(win32::as_u16(data.cFileName)), hidden, folder});
    } while (::FindNextFileW(find.get(), &data));
    // The loop ends on the first failed FindNextFileW; only ERROR_NO_MORE_FILES means the listing
    // is complete, and any other error discards it.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
    return out;
}

std::string executable_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return ".";
        // A result equal to the buffer size means the path was cut off, so the buffer doubles and
        // the call repeats.
        if (n < buf.size()) {
            std::wstring path(buf.data(), n);
            const size_t sep = path.find_last_of(L"\\/");
            // The result is everything before the last slash or backslash, e.g. C:\app\tw.exe
            // gives C:\app; with no separator, or when the call fails, "." is returned.
            if (sep == std::wstring::npos) return ".";
            return win32::wtf8_from_wide(win32::as_u16(std::wstring_view(path).substr(0, sep)));
        }
        buf.resize(buf.size() * 2);
    }
}

// No folder of that kind: files that carry secrets go into a folder of
// their own with an access list for the user alone (create_private_dir).
std::optional<std::string> user_runtime_dir() { return std::nullopt; }

}  // namespace tw::platform
