#include "platform/system.hpp"

#include <windows.h>
// After windows.h, whose types they use:
#include <bcrypt.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/paths.hpp"
#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::last_error;

namespace {

// An environment variable as text; none when unset or not valid Unicode.
std::optional<std::string> env_text(const wchar_t* name) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        ::SetLastError(0);
        const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return win32::utf8_from_wide(win32::as_u16(std::wstring_view(buf.data(), n)));
        buf.resize(n);
    }
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
    return env_text(win32::wide(name).c_str());
}

std::string home_dir() {
    if (auto home = env_text(L"USERPROFILE")) return *home;
    return "C:\\";
}

std::string app_data_dir() {
    auto appdata = env_text(L"APPDATA");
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
    if (!known || total.QuadPart < total_free.QuadPart) return std::nullopt;
    return VolumeSpace{total.QuadPart, total.QuadPart - total_free.QuadPart, for_user.QuadPart};
}

std::string local_time_text(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_s(&local, &now);
    char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t n = std::strftime(buf, sizeof buf, pattern, &local);
#pragma GCC diagnostic pop
    return std::string(buf, n);
}

Result<std::string> random_bytes(size_t count) {
    std::string out(count, '\0');
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                              static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail("the system's random source failed (status " + std::to_string(status) + ")");
    return out;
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
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
    return out;
}

std::string executable_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return ".";
        if (n < buf.size()) {
            std::wstring path(buf.data(), n);
            const size_t sep = path.find_last_of(L"\\/");
            if (sep == std::wstring::npos) return ".";
            return win32::wtf8_from_wide(win32::as_u16(std::wstring_view(path).substr(0, sep)));
        }
        buf.resize(buf.size() * 2);
    }
}

Result<Module> load_module(const std::string& path) {
    HMODULE m = ::LoadLibraryExW(win32::os_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m) return last_error();
    return Module{reinterpret_cast<void*>(m)};
}

void* module_symbol(const Module& module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module.handle), name));
}

std::string module_file_name(std::string_view name) { return std::string(name) + ".dll"; }

// The process heap gives large blocks back to the system when they are
// freed; what is left to do is to shrink its free lists.
void release_free_memory() { ::HeapCompact(::GetProcessHeap(), 0); }

void return_large_blocks_at_once() {}

uint32_t user_number() {
    // The user's security identifier, folded (FNV-1a): the same number at
    // every start, different for the users of one machine.
    const auto sid = win32::user_sid_text();
    if (!sid) return 0;
    uint32_t h = 2166136261u;
    for (const wchar_t c : *sid) {
        h ^= static_cast<uint32_t>(c);
        h *= 16777619u;
    }
    return h;
}

// No folder of that kind: files that carry secrets go into a folder of
// their own with an access list for the user alone (create_private_dir).
std::optional<std::string> user_runtime_dir() { return std::nullopt; }

namespace {

HANDLE stop_event() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_stop(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        ::SetEvent(stop_event());
        return TRUE;
    }
    return FALSE;
}

bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

UINT original_output_code_page = 0;

void restore_output_code_page() { ::SetConsoleOutputCP(original_output_code_page); }

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return usable(h) && ::GetConsoleMode(h, &mode);
}

HANDLE open_console_output() {
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void connect_standard_streams() {
    const bool out_ok = usable(::GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err_ok = usable(::GetStdHandle(STD_ERROR_HANDLE));
    // A GUI program started from a console gets none of its own: write to
    // the parent's, where the caller did not redirect a stream.
    if ((!out_ok || !err_ok) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out_ok) {
            HANDLE h = open_console_output();
            if (h != INVALID_HANDLE_VALUE) {
                ::SetStdHandle(STD_OUTPUT_HANDLE, h);
                ::_wfreopen(L"CONOUT$", L"w", stdout);
            }
        }
        if (!err_ok) {
            HANDLE h = open_console_output();
            if (h != INVALID_HANDLE_VALUE) {
                ::SetStdHandle(STD_ERROR_HANDLE, h);
                ::_wfreopen(L"CONOUT$", L"w", stderr);
            }
        }
    }
    // The program writes UTF-8; a console shows it as such only with that
    // code page, which is the console's own setting: it is given back at
    // exit.
    if (is_console(::GetStdHandle(STD_OUTPUT_HANDLE)) || is_console(::GetStdHandle(STD_ERROR_HANDLE))) {
        original_output_code_page = ::GetConsoleOutputCP();
        if (original_output_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            std::atexit(restore_output_code_page);
    }
}

void block_stop_signals() {
    stop_event();
    ::SetConsoleCtrlHandler(on_console_stop, TRUE);
}

void wait_for_stop_signal() { ::WaitForSingleObject(stop_event(), INFINITE); }

void raise_stop_signal() { ::SetEvent(stop_event()); }

}  // namespace tw::platform
