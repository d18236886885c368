#include "platform/environment.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/win32/wide.hpp"

namespace tw::platform {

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

namespace {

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

}  // namespace tw::platform
