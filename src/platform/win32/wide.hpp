// Shared by the Windows implementation: UTF-8 ↔ UTF-16 at the boundary,
// paths in the form the wide calls take, and handles closed by RAII.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/errors.hpp"
#include "platform/win32/rules.hpp"

namespace tw::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::wstring wide(std::string_view utf8) {
    const std::u16string w = wide_from_wtf8(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size());
}

// A handle kept in the interface's integer (which names no system type).
inline HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

inline std::u16string_view as_u16(std::wstring_view w) {
    return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}

// The path as the wide calls take it: unchanged while it is short, in the
// extended-length form (absolute, normalised) once it is long.
std::wstring os_path(std::string_view utf8);
std::wstring os_path_wide(std::wstring path);
// The extended-length form of any path, made absolute and normalised once:
// names joined to it later are then taken as they are, trailing dots and
// spaces included. An empty path, or one the system cannot resolve, is kept.
std::wstring resolved_path_wide(std::wstring path);

// Starts a program from a whole command line (one that the program's
// registration gave, not one made from arguments), without waiting for it;
// it inherits no handle.
Result<void> launch_command_line(std::wstring line);

inline Error last_error() { return os_error(static_cast<int>(::GetLastError())); }

// A handle closed by `Close` when it goes: INVALID_HANDLE_VALUE and null
// (what the calls answer on failure) hold nothing.
template <BOOL(WINAPI* Close)(HANDLE)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset() {
        if (valid()) Close(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

using Handle = OwnedHandle<::CloseHandle>;
// A directory listing's search handle.
using FindHandle = OwnedHandle<::FindClose>;

// Starts the listing of a folder (the pattern "\*" is added), with the
// basic information and large fetches.
FindHandle find_first(const std::wstring& folder, WIN32_FIND_DATAW& data);

inline bool is_dot_name(const wchar_t* n) {
    return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0));
}

// The running user's security identifier as text ("S-1-5-21-…").
Result<std::wstring> user_sid_text();
// The same for the user that another process runs as.
Result<std::wstring> process_user_sid_text(HANDLE process);

// A security descriptor whose access list grants the running user alone
// full access and inherits nothing from the folder above: for files and
// folders that carry secrets, wherever the temporary folder points.
class OwnerOnly {
public:
    static Result<OwnerOnly> create();
    ~OwnerOnly() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    OwnerOnly(OwnerOnly&& o) noexcept : descriptor_(o.descriptor_) { o.descriptor_ = nullptr; }
    OwnerOnly& operator=(OwnerOnly&&) = delete;
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    // Attributes for CreateFileW / CreateDirectoryW (not inheritable by
    // child processes); valid while this lives.
    SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE}; }

private:
    explicit OwnerOnly(PSECURITY_DESCRIPTOR d) : descriptor_(d) {}
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace tw::platform::win32
