/*
 * Gives the platform layer its Windows file access: metadata lookups, whole and positioned reads,
 * writes, replacing a file through a temporary, owner-only folders and files, creating folder
 * chains and listing names. Every path passes through os_path before a system call, and failures
 * come back as a Result built from the system's error code. InputFile and OutputFile hold a raw
 * handle as intptr_t, where -1 means none, and moves hand the handle over and leave the source
 * empty. ReplacingFile::begin opens a new temporary file that its OutputFile writes into, and
 * commit then moves it over the target, so begin must come first.
 */
#include "platform/files.hpp"

#include <vector>

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/random.hpp"
#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::as_handle;
using win32::Handle;
using win32::last_error;
using win32::os_path;

// Asks the system for the code's message and strips trailing CR/LF, then always appends the
// number: code 5 gives the message followed by " (os error 5)", and a code with no message gives
// "Unknown error (os error 5)".
std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // n counts wide characters without the terminator; the buffer is allocated by the system, so
    // it is released with LocalFree, not delete.
    std::wstring message = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    std::string text = message.empty() ? "Unknown error" : win32::wtf8_from_wide(win32::as_u16(message));
    return text + " (os error " + std::to_string(code) + ")";
}

namespace {

// Opens the path's file or folder itself, following links, for its
// metadata only.
Handle open_for_metadata(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is required for a folder to open at all, and FILE_READ_ATTRIBUTES
    // is enough for GetFileInformationByHandle.
    return Handle(::CreateFileW(os_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Wine keeps none of the attributes that mark content as not local: in
// tests, TARNWELL_TEST_ONLINE_ONLY names an ending of file names that stands
// for the recall-on-data-access attribute. It is read once, at the first
// look at a file, not on every one.
uint32_t attributes_for_tests(const std::string& path) {
    // A function-local static, so the variable is read once per process; unset or empty leaves
    // `ending` empty, which turns the test attribute off.
    static const std::string ending = environment_variable("TARNWELL_TEST_ONLINE_ONLY").value_or("");
    if (ending.empty() || !path.ends_with(ending)) return 0;
    return win32::kAttributeRecallOnDataAccess;
}

}  // namespace

Result<PathMeta> stat_path(const std::string& path) {
    Handle h = open_for_metadata(path);
    if (!h.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
    PathMeta meta;
    meta.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Pipes, consoles and other devices open here too; only a disk file counts as regular.
    meta.is_regular = !meta.is_dir && ::GetFileType(h.get()) == FILE_TYPE_DISK;
    meta.size = win32::size_from_halves(info.nFileSizeHigh, info.nFileSizeLow);
    meta.dev = info.dwVolumeSerialNumber;
    meta.ino = win32::size_from_halves(info.nFileIndexHigh, info.nFileIndexLow);
    meta.nlink = info.nNumberOfLinks;
    // The test attribute is ORed in, so it can only add the not-local mark, never remove a real
    // one.
    meta.content_remote = win32::content_remote(info.dwFileAttributes | attributes_for_tests(path));
    return meta;
}

// ---- InputFile ---------------------------------------------------------

namespace {

// close_handle treats both -1 and 0 as no handle, since a zero handle can reach these objects too.
constexpr intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

void close_handle(intptr_t h) {
    if (h != kNoHandle && h != 0) ::CloseHandle(as_handle(h));
}

}  // namespace

InputFile::~InputFile() { close_handle(handle_); }

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = kNoHandle;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

namespace {

// ReadFile takes a DWORD length, so each call is capped at 1 GiB: a 5 GiB request reads at most 1
// GiB and the caller sees a short count rather than a length cut by the cast.
constexpr DWORD kMaxRead = 0x40000000;

DWORD read_length(size_t size) { return size > kMaxRead ? kMaxRead : static_cast<DWORD>(size); }

}  // namespace

Result<size_t> InputFile::read(char* buffer, size_t size) {
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer, read_length(size), &got, nullptr)) {
        const DWORD e = ::GetLastError();
        // End of file and a closed pipe both report 0 bytes, so callers read until they get 0.
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
        return os_error(static_cast<int>(e));
    }
    return static_cast<size_t>(got);
}

// Loops until `size` bytes are in or the file ends. Each OVERLAPPED offset is split into halves:
// where = 0x100000010 gives Offset 0x10 and OffsetHigh 1. An error after a partial read returns
// the error and drops the count.
Result<size_t> InputFile::read_at(char* buffer, size_t size, uint64_t offset) {
    // A positioned read on a synchronous handle moves the file pointer too:
    // it is put back afterwards.
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(as_handle(handle_), zero, &position, FILE_CURRENT)) return last_error();
    size_t done = 0;
    Result<size_t> out = size_t{0};
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD got = 0;
        if (!::ReadFile(as_handle(handle_), buffer + done, read_length(size - done), &got, &at)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_HANDLE_EOF) out = os_error(static_cast<int>(e));
            break;
        }
        if (got == 0) break;
        done += got;
    }
    ::SetFilePointerEx(as_handle(handle_), position, nullptr, FILE_BEGIN);
    if (!out) return out;
    return done;
}

Result<InputFile> open_regular_file(const std::string& path, bool sequential) {
    // Other programs may go on reading, writing, renaming and deleting the
    // file while it is read.
    Handle h(::CreateFileW(os_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_FLAG_RANDOM_ACCESS, nullptr));
    if (!h.valid()) return last_error();
    // Only disk files are accepted, so a path naming a pipe or device fails with
    // ERROR_INVALID_FUNCTION.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return os_error(ERROR_INVALID_FUNCTION);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return os_error(ERROR_DIRECTORY);
    InputFile file;
    file.size_ = win32::size_from_halves(info.nFileSizeHigh, info.nFileSizeLow);
    file.handle_ = reinterpret_cast<intptr_t>(h.release());
    return file;
}

// Block cloning (ReFS) is not told apart: no data counts as shared.
std::vector<Extent> InputFile::extents() const { return {}; }

// ---- OutputFile --------------------------------------------------------

OutputFile::~OutputFile() {
    // Handles from standard_output are not owned and stay open.
    if (owned_) close_handle(handle_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    other.handle_ = kNoHandle;
    other.owned_ = false;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (owned_) close_handle(handle_);
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = kNoHandle;
        other.owned_ = false;
    }
    return *this;
}

Result<void> OutputFile::write_all(std::string_view bytes) {
    if (handle_ == kNoHandle || handle_ == 0) return os_error(ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), want, &done, nullptr)) return last_error();
        // A write that succeeds with 0 bytes would loop forever, so it is reported as a fault.
        if (done == 0) return os_error(ERROR_WRITE_FAULT);
        bytes.remove_prefix(done);
    }
    return {};
}

Result<void> OutputFile::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
    return {};
}

Result<void> OutputFile::close() {
    // The fields are cleared before CloseHandle, so a failed close is not tried again by the
    // destructor and a second close returns success.
    if (!owned_ || handle_ == kNoHandle) return {};
    HANDLE h = as_handle(handle_);
    handle_ = kNoHandle;
    owned_ = false;
    if (!::CloseHandle(h)) return last_error();
    return {};
}

Result<OutputFile> create_file(const std::string& path) {
    HANDLE h = ::CreateFileW(os_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    OutputFile file;
    file.handle_ = reinterpret_cast<intptr_t>(h);
    file.owned_ = true;
    return file;
}

OutputFile standard_output() {
    OutputFile file;
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // GetStdHandle can return null when the process has no output; mapping it to -1 makes
    // write_all fail with ERROR_INVALID_HANDLE instead of writing to handle 0.
    file.handle_ = h ? reinterpret_cast<intptr_t>(h) : kNoHandle;
    file.owned_ = false;
    return file;
}

// Writes to a closed pipe fail with an error on Windows anyway.
void ignore_broken_pipe() {}

// The buffer starts at the reported size and grows by 64 KiB whenever full, so a file that grew
// while being read is still read to its end. For a 100-byte file: resize to 100, read 100, grow to
// 65636, read 0, trim back to 100. On error `out` is left empty.
Result<void> read_file_into(const std::string& path, std::string& out) {
    out.clear();
    Handle h(::CreateFileW(os_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) return last_error();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() + 65536);
        const size_t room = out.size() - done;
        DWORD got = 0;
        if (!::ReadFile(h.get(), out.data() + done, room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room),
                        &got, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_HANDLE_EOF) break;
            out.clear();
            return os_error(static_cast<int>(e));
        }
        if (got == 0) break;
        done += got;
    }
    out.resize(done);
    return {};
}

Result<ReplacingFile> ReplacingFile::begin(const std::string& path) {
    ReplacingFile file;
    file.target_ = path;
    // A failed stat (such as a missing target) does not stop the replacement; an existing target
    // that is neither a regular file nor a folder does.
    if (auto meta = stat_path(path); meta && !meta->is_regular && !meta->is_dir)
        return fail(std::string(kNotARegularFile));
    const std::string temp = temp_file_name(path, ::GetCurrentProcessId());
    // CREATE_NEW fails on an existing temporary name rather than writing over it.
    HANDLE h = ::CreateFileW(os_path(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    file.file_.handle_ = reinterpret_cast<intptr_t>(h);
    file.file_.owned_ = true;
    file.temp_ = temp;
    return file;
}

Result<void> ReplacingFile::commit() {
    Result<void> r = file_.sync();
    if (r) r = file_.close();
    // Each step runs only if the one before succeeded: flush, close, then move with
    // MOVEFILE_WRITE_THROUGH. Clearing temp_ marks success; any failure calls abandon().
    if (r && !::MoveFileExW(os_path(temp_).c_str(), os_path(target_).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        r = last_error();
    if (r)
        temp_.clear();
    else
        abandon();
    return r;
}

Result<void> remove_file(const std::string& path) {
    if (!::DeleteFileW(os_path(path).c_str())) return last_error();
    return {};
}

Result<std::string> create_private_dir(std::string_view prefix) {
    std::vector<wchar_t> temp(MAX_PATH + 1);
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    // A result as large as the buffer means the path did not fit, and is treated as failure.
    if (n == 0 || n >= temp.size()) return last_error();
    const std::string base = win32::wtf8_from_wide(win32::as_u16(std::wstring_view(temp.data(), n)));
    auto security = win32::OwnerOnly::create();
    if (!security) return std::move(security).take_error();
    SECURITY_ATTRIBUTES attributes = security->attributes();
    // Up to 16 random names are tried; only a name that already exists leads to another try, and
    // 16 collisions return ERROR_ALREADY_EXISTS.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto ending = random_bytes(6);
        if (!ending) return std::move(ending).take_error();
        std::string path = base;
        if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
        path.append(prefix).append(hex_text(*ending));
        if (::CreateDirectoryW(os_path(path).c_str(), &attributes)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
    }
    return os_error(ERROR_ALREADY_EXISTS);
}

Result<void> create_private_file(const std::string& path, std::string_view bytes) {
    auto security = win32::OwnerOnly::create();
    if (!security) return std::move(security).take_error();
    SECURITY_ATTRIBUTES attributes = security->attributes();
    // Share mode 0 and CREATE_NEW: the file must not exist yet, and no other handle can open it
    // while it is written.
    Handle h(::CreateFileW(os_path(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error();
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(h.get(), bytes.data(), read_length(bytes.size()), &written, nullptr) ||
            written == 0) {
            const Error e = last_error();
            // The handle is closed before DeleteFileW so the partly written file can be deleted.
            h.reset();
            ::DeleteFileW(os_path(path).c_str());
            return e;
        }
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> remove_folder(const std::string& path) {
    if (!::RemoveDirectoryW(os_path(path).c_str())) return last_error();
    return {};
}

Result<void> create_folders(const std::string& path) {
    const std::wstring w = win32::wide(path);
    // Every prefix that ends before a separator, past the drive or share.
    size_t start = 0;
    // Creation starts past the drive. For C:\a\b the separator at index 2 is skipped, then C:\a
    // and C:\a\b are created in turn.
    if (w.size() >= 2 && w[1] == L':') start = 2;
    if (w.size() >= 2 && win32::is_separator(w[0]) && win32::is_separator(w[1])) {
        // \\server\share or \\?\X: is not created.
        size_t seps = 0;
        // Skips two separators after the leading pair: for \\srv\share\x, start stops at the index
        // of x, so only \\srv\share\x is created.
        for (start = 2; start < w.size() && seps < 2; ++start)
            if (win32::is_separator(w[start])) ++seps;
    }
    DWORD refused = 0;
    for (size_t i = start; i <= w.size(); ++i) {
        if (i < w.size() && !win32::is_separator(w[i])) continue;
        // A separator that follows another, a leading one, or the one after the drive letter ends
        // no new folder.
        if (i == 0 || win32::is_separator(w[i - 1]) || (i == 2 && w[1] == L':')) continue;
        const std::wstring partial = win32::os_path_wide(w.substr(0, i));
        if (!::CreateDirectoryW(partial.c_str(), nullptr)) {
            const DWORD e = ::GetLastError();
            // An existing folder of the system may refuse with access denied;
            // whether the whole path exists decides at the end.
            if (e == ERROR_ACCESS_DENIED)
                refused = e;
            else if (e != ERROR_ALREADY_EXISTS)
                return os_error(static_cast<int>(e));
        }
    }
    auto meta = stat_path(path);
    // A path that exists after all is success despite an earlier access denial; only when the
    // final stat fails is that denial reported in preference to the stat's own error.
    if (!meta) return refused ? os_error(static_cast<int>(refused)) : std::move(meta).take_error();
    if (!meta->is_dir) return os_error(ERROR_DIRECTORY);
    return {};
}

Result<std::vector<std::string>> list_names(const std::string& path) {
    WIN32_FIND_DATAW data;
    win32::FindHandle find = win32::find_first(win32::wide(path), data);
    if (!find.valid()) return last_error();
    std::vector<std::string> out;
    do {
        if (!win32::is_dot_name(data.cFileName))
            out.push_back(win32::wtf8_from_wide(win32::as_u16(data.cFileName)));
    } while (::FindNextFileW(find.get(), &data));
    // The loop ends only when FindNextFileW fails; any reason other than the end of the listing
    // fails the whole call.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return last_error();
    return out;
}

Result<std::string> current_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // When the buffer is too small the call returns the size needed, terminator included, so n
        // < size means the path fit; otherwise the buffer grows to n and the call repeats, which
        // also covers a directory that changed in between.
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return last_error();
        if (n < buf.size()) return win32::wtf8_from_wide(win32::as_u16(std::wstring_view(buf.data(), n)));
        buf.resize(n);
    }
}

}  // namespace tw::platform
