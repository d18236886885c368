/*
 * Starts other programs on Windows. start creates the child with given standard handles and an
 * attribute list that confines inheritance to exactly those handles. launch uses it with the null
 * device and does not wait, while run_with_input feeds a string through a pipe into the child's
 * input and waits for its exit code. Arguments are WTF-8 and are quoted by win32::command_line;
 * the file also finds programs, checks whether a process id is alive and reads this process's
 * arguments as UTF-8.
 */
#include "platform/process.hpp"

#include <windows.h>
// After windows.h, whose types they use:
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::Handle;
using win32::last_error;

namespace {

std::wstring command_line_of(const std::vector<std::string>& argv) {
    std::vector<std::u16string> args;
    args.reserve(argv.size());
    for (const std::string& a : argv) args.push_back(win32::wide_from_wtf8(a));
    const std::u16string line = win32::command_line(args);
    // char16_t and wchar_t are both 16-bit units on Windows, so the text is reused as it is.
    return std::wstring(reinterpret_cast<const wchar_t*>(line.data()), line.size());
}

Handle null_device(DWORD access) {
    // The handle is inheritable so that it can go into a child's handle list.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return Handle(
        ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}

struct AttributeList {
    std::unique_ptr<char[]> storage;
    // list is set only after initialisation succeeds, so the destructor deletes only an
    // initialised list.
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list) ::DeleteProcThreadAttributeList(list);
    }
};

// Starts the program with the given standard handles, which the child
// inherits alone: no other inheritable handle of this process leaks into
// it (a pipe end held by a second child would keep the first one waiting).
Result<PROCESS_INFORMATION> start(const std::vector<std::string>& argv, HANDLE in, HANDLE out, HANDLE err,
                                  DWORD flags) {
    if (argv.empty()) return os_error(ERROR_INVALID_PARAMETER);
    std::wstring line = command_line_of(argv);
    std::vector<HANDLE> inherited;
    // Each handle is listed once; launch and run_with_input pass the same handle for output and
    // error.
    for (HANDLE h : {in, out, err})
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
    AttributeList attributes;
    // The first InitializeProcThreadAttributeList call only reports the size the list needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.storage = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return last_error();
    attributes.list = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return last_error();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    // Inheritance must be on for the handle list to apply; the list then limits it to the listed
    // handles.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &si.StartupInfo, &pi))
        return last_error();
    return pi;
}

}  // namespace

namespace win32 {

// Starts a ready-made command line with no handles inherited and does not wait; both returned
// handles are closed at once.
Result<void> launch_command_line(std::wstring line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return last_error();
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

}  // namespace win32

std::optional<std::string> find_program(std::string_view name) {
    const std::wstring w = win32::wide(name);
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::SearchPathW(nullptr, w.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return win32::wtf8_from_wide(win32::as_u16(std::wstring_view(buf.data(), n)));
        // When the buffer is too small SearchPathW returns the size needed, terminator included,
        // and the search repeats with that size; .exe is added only to a name without an
        // extension.
        buf.resize(n);
    }
}

Result<void> launch(const std::vector<std::string>& argv) {
    Handle in = null_device(GENERIC_READ);
    Handle out = null_device(GENERIC_WRITE);
    if (!in.valid() || !out.valid()) return last_error();
    auto pi = start(argv, in.get(), out.get(), out.get(), CREATE_NO_WINDOW);
    if (!pi) return std::move(pi).take_error();
    // Not waited for: a process on Windows leaves nothing behind once its
    // handles are closed.
    ::CloseHandle(pi->hThread);
    ::CloseHandle(pi->hProcess);
    return {};
}

bool process_running(int64_t pid) {
    // Ids that are not positive or do not fit a DWORD are never reported running.
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    Handle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    // One that may not be opened exists, as another user's.
    if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
    // A zero timeout returns WAIT_TIMEOUT while the process is unsignalled, that is, still
    // running.
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) return last_error();
    Handle reader(read_end), writer(write_end);
    // Only the child's end is inherited.
    ::SetHandleInformation(writer.get(), HANDLE_FLAG_INHERIT, 0);
    Handle out = null_device(GENERIC_WRITE);
    if (!out.valid()) return last_error();
    auto pi = start(argv, reader.get(), out.get(), out.get(), CREATE_NO_WINDOW);
    if (!pi) return std::move(pi).take_error();
    Handle process(pi->hProcess), thread(pi->hThread);
    // With this process's copy of the read end closed, a write fails instead of blocking when the
    // child exits without reading everything.
    reader.reset();
    while (!input.empty()) {
        // Writes at most 0x10000000 bytes at a time; a write that takes nothing counts as a fault
        // rather than looping.
        const DWORD want = input.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(input.size());
        DWORD done = 0;
        if (!::WriteFile(writer.get(), input.data(), want, &done, nullptr)) return last_error();
        if (done == 0) return os_error(ERROR_WRITE_FAULT);
        input.remove_prefix(done);
    }
    // Closing the write end gives the child end of input; without it a child reading to the end
    // would never exit and the wait below would not return.
    writer.reset();
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return -1;
    // The exit code is cast to int; a failed wait or exit-code query gives -1.
    return static_cast<int>(code);
}

Result<std::vector<std::string>> program_arguments(int, char**) {
    // The wide command line, split by the system's rules; the narrow
    // arguments would have gone through a code page.
    int count = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wargv) return last_error();
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(count));
    // Any argument with an unpaired surrogate fails the whole call, naming its index; the array is
    // freed on both paths.
    for (int i = 0; i < count; ++i) {
        auto text = win32::utf8_from_wide(win32::as_u16(wargv[i]));
        if (!text) {
            ::LocalFree(wargv);
            return fail("command-line argument " + std::to_string(i) + " is not valid Unicode");
        }
        out.push_back(std::move(*text));
    }
    ::LocalFree(wargv);
    return out;
}

void run_this_thread_behind() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace tw::platform
