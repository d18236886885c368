// The Windows desktop: the shell for opening and revealing, the clipboard
// of the window station, the user's Documents folder and the drives.
#include "platform/desktop.hpp"

#include <windows.h>
// After windows.h, whose types they use:
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/win32/wide.hpp"

namespace tw::platform {
namespace {

// COM in a single-threaded apartment for the shell's calls, released on the
// same thread when it was taken: the caller's COM state is left as it was.
// A thread already in the other apartment keeps it; the calls work there too.
class ComScope {
public:
    ComScope() : init_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(init_)) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT init_;
};

// A window of the program's own, never shown, to own the clipboard's data:
// without an owner the system may refuse to take the data.
class MessageWindow {
public:
    MessageWindow()
        : window_(
              ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~MessageWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    HWND get() const { return window_; }

private:
    HWND window_;
};

class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND owner) {
        // Another program may hold the clipboard for a moment.
        for (int attempt = 0; attempt < 10 && !open_; ++attempt) {
            open_ = ::OpenClipboard(owner) != 0;
            if (!open_) ::Sleep(20);
        }
    }
    ~OpenClipboardScope() {
        if (open_) ::CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

// Global memory until the clipboard takes it over.
struct GlobalMemory {
    HGLOBAL handle = nullptr;
    ~GlobalMemory() {
        if (handle) ::GlobalFree(handle);
    }
};

}  // namespace

Result<void> open_with_default_handler(const std::string& target) {
    ComScope com;
    const std::wstring w = win32::wide(target);
    const auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOW));
    // Above 32 is success; below, the value is the failure's number (0: out
    // of memory).
    if (result > 32) return {};
    return os_error(result == 0 ? ERROR_OUTOFMEMORY : static_cast<int>(result));
}

Result<void> open_in_web_browser(const std::string& target) {
    const bool is_url =
        target.starts_with("http://") || target.starts_with("https://") || target.starts_with("file:");
    const std::string url = is_url ? target : win32::file_url(target);
    ComScope com;
    // The program for http links, as the user chose it; the handler of
    // .html files is often an editor.
    std::vector<wchar_t> command(1024);
    auto size = static_cast<DWORD>(command.size());
    HRESULT hr =
        ::AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_COMMAND, L"http", L"open", command.data(), &size);
    if (hr == E_POINTER && size > command.size()) {
        command.resize(size);
        hr = ::AssocQueryStringW(ASSOCF_IS_PROTOCOL, ASSOCSTR_COMMAND, L"http", L"open", command.data(),
                                 &size);
    }
    // (The text ends at its terminator: not every implementation reports
    // its length.)
    const size_t length = ::wcsnlen(command.data(), command.size());
    // No program for links: what the system opens the page with is all
    // there is.
    if (FAILED(hr) || length == 0) return open_with_default_handler(target);
    const std::u16string line =
        win32::browser_command_line(win32::as_u16(std::wstring_view(command.data(), length)), url);
    return win32::launch_command_line(
        std::wstring(reinterpret_cast<const wchar_t*>(line.data()), line.size()));
}

void show_failure_message(const std::string& text) {
    // Tests read the box's text from a file (Wine always gives a program
    // some standard error, so the box itself would never be reached there).
    if (auto file = environment_variable("TARNWELL_MESSAGE_FILE"); file && !file->empty()) {
        (void)write_file(*file, text + "\n");
        return;
    }
    // Started from a console, or with standard error redirected, the text
    // has been said there.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE && ::GetFileType(err) != FILE_TYPE_UNKNOWN) return;
    ::MessageBoxW(nullptr, win32::wide(text).c_str(), L"Tarnwell", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::optional<RevealFailure> reveal_in_file_manager(const std::string& path) {
    using Step = RevealFailure::Step;
    ComScope com;
    const std::wstring w = win32::wide(path);
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = ::SHParseDisplayName(w.c_str(), nullptr, &list, 0, nullptr);
    if (FAILED(hr) || !list) return RevealFailure{Step::locate, static_cast<int>(hr)};
    // The item itself as the folder with no items: Explorer opens the folder
    // that holds it, with it selected.
    hr = ::SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
    ::CoTaskMemFree(list);
    if (FAILED(hr)) return RevealFailure{Step::open, static_cast<int>(hr)};
    return std::nullopt;
}

// Straight into the clipboard as UTF-16 text, rather than through a
// PowerShell script reading its standard input: that input is decoded with
// the console's code page, not UTF-8, so names outside it (Chinese ones on
// most systems) would arrive garbled, and Windows Forms refuses an empty
// text.
Result<void> set_clipboard_text(std::string_view text) {
    const std::wstring w = win32::wide(text);
    MessageWindow owner;
    if (!owner.get()) return win32::last_error();
    OpenClipboardScope clipboard(owner.get());
    if (!clipboard.open()) return win32::last_error();
    if (!::EmptyClipboard()) return win32::last_error();
    GlobalMemory memory{::GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t))};
    if (!memory.handle) return win32::last_error();
    auto* out = static_cast<wchar_t*>(::GlobalLock(memory.handle));
    if (!out) return win32::last_error();
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = L'\0';
    ::GlobalUnlock(memory.handle);
    if (!::SetClipboardData(CF_UNICODETEXT, memory.handle)) return win32::last_error();
    memory.handle = nullptr;  // the clipboard's now
    return {};
}

DesktopInfo desktop_info() { return {"windows", "\\", "资源管理器", mount_points()}; }

std::string documents_dir() {
    // Where the system keeps it, which the user (or OneDrive) may have
    // moved away from the profile.
    PWSTR known = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &known);
    std::string found;
    if (SUCCEEDED(hr) && known) found = win32::wtf8_from_wide(win32::as_u16(known));
    ::CoTaskMemFree(known);
    if (!found.empty()) return found;
    std::string home;
    if (auto profile = environment_variable("USERPROFILE")) {
        home = std::move(*profile);
    } else if (auto cwd = current_dir()) {
        home = std::move(*cwd);
    }
    if (home.empty()) return "Documents";
    std::string out;
    join_path(out, home, "Documents");
    return out;
}

// A Windows session always has its desktop.
bool display_available() { return true; }

}  // namespace tw::platform
