// The fixtures of support/fixture.hpp for the Windows build (run under
// Wine). What Windows has no counterpart for (FIFOs, other users through
// setpriv, descriptor-relative chains) is refused loudly.
#include <windows.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixture.hpp"

namespace tw::test {

// Tries up to 100 random names. create_directory answers false for a folder that already exists,
// so a clash draws a new number, and after 100 clashes or errors this throws.
TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / ("tarnwell-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

namespace {

// Removes a folder and everything below it, through the extended-length
// form so that folders past the classic limit go too (the library's
// remove_all leaves them under Wine). Folders wait on a stack of their own
// until they are empty.
void remove_tree(const std::wstring& root) {
    struct Level {
        std::wstring path;
        bool listed = false;
    };
    std::vector<Level> stack{{root}};
    while (!stack.empty()) {
        // A folder is removed the second time it reaches the top of the stack; by then every
        // subfolder pushed above it has been emptied and removed.
        if (stack.back().listed) {
            ::RemoveDirectoryW(stack.back().path.c_str());
            stack.pop_back();
            continue;
        }
        stack.back().listed = true;
        const std::wstring dir = stack.back().path;
        WIN32_FIND_DATAW data;
        HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
        // A folder that cannot be listed is already marked as listed, so the next pass only tries
        // to remove it.
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            // Before deletion, files are reset to normal attributes, because DeleteFileW refuses
            // read-only files.
            const DWORD a = data.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                stack.push_back({path});
            } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
                ::RemoveDirectoryW(path.c_str());  // a link: never what it leads to
            } else {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
}

}  // namespace

TempDir::~TempDir() {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path_, ec).make_preferred();
    if (!ec) remove_tree(L"\\\\?\\" + absolute.native());
}

void make_sparse(const fs::path& p, uint64_t size) {
    fs::create_directories(p.parent_path());
    // Creates or truncates the file, then sets its length through resize_file.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
}

void make_fifo(const fs::path&) { throw std::runtime_error("no FIFOs on Windows"); }

void set_mtime_ms(const fs::path& p, int64_t ms) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open folders as well as files, and
    // write-attributes access is all that SetFileTime needs.
    HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open for times: " + p.string());
    // FILETIME counts 100-nanosecond ticks from 1601, and the constant is the Unix epoch in those
    // ticks: 0 ms maps to the constant itself, and 1 ms adds 10000.
    const int64_t ticks = ms * 10000 + 116444736000000000LL;
    // The tick count is split into its low and high 32-bit halves.
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF),
                static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    // Only the last-write time is set; the null pointers leave creation time and access time as
    // they were.
    const BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("SetFileTime failed");
}

// There are no POSIX permission bits to open up here, so this does nothing.
void open_up_to_root(const fs::path&) {}

ProcessResult run_process(const std::vector<std::string>&) {
    throw std::runtime_error("not in the Windows suites");
}
ProcessResult run_as_nobody(const std::vector<std::string>&) {
    throw std::runtime_error("not in the Windows suites");
}

std::string tarnwell_exe() { return "tarnwell.exe"; }

// Names come in directory_iterator's order; unlike the POSIX version, a folder that cannot be
// opened throws.
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

std::string make_deep_chain(const fs::path&, int, int, const std::string&) {
    throw std::runtime_error("not in the Windows suites");
}
// Does nothing, since make_deep_chain never builds a chain here.
void remove_deep_chain(const fs::path&, const std::string&) {}

namespace {

// Two passes: the first measures the length in wide characters, the second converts into a buffer
// of exactly that size.
std::wstring wide_text(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace

// Through the wide calls, as the program reads its environment.
std::optional<std::string> get_env(const char* name) {
    const std::wstring w = wide_text(name);
    // With no buffer, the call answers the size needed including the terminator, and 0 when the
    // variable is unset.
    const DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    // The second call answers the length without the terminator, so the resize drops it: for "abc"
    // the first call gives 4 and this one 3.
    value.resize(::GetEnvironmentVariableW(w.c_str(), value.data(), n));
    // Converted to UTF-8 in the same two passes as wide_text.
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr,
                                          0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), len, nullptr,
                          nullptr);
    return out;
}

// A null value removes the variable; the temporary wide strings live to the end of the statement,
// so their pointers stay valid during the call.
void set_env(const char* name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(wide_text(name).c_str(), value ? wide_text(*value).c_str() : nullptr);
}

}  // namespace tw::test
