/*
 * Turns paths into the form the wide calls take: long ones are made absolute by the system and
 * given the extended-length prefix. find_first builds its listing pattern and passes it through
 * the same conversion.
 */
#include "platform/win32/wide.hpp"

#include <vector>

namespace tw::platform::win32 {

std::wstring os_path_wide(std::wstring path) {
    if (!needs_extended_length(as_u16(path))) return path;
    return resolved_path_wide(std::move(path));
}

std::wstring resolved_path_wide(std::wstring path) {
    if (path.empty() || path.substr(0, 4) == L"\\\\?\\") return path;
    // The extended-length form is taken literally by the system: make the
    // path absolute and normalised first, as the system would have.
    std::vector<wchar_t> buf(path.size() + MAX_PATH);
    for (;;) {
        const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return path;
        // When the buffer is too small, GetFullPathNameW returns the size it needs, terminating
        // zero included, so the loop grows the buffer and asks again.
        if (n < buf.size()) {
            const std::u16string ext = extended_length_path(as_u16(std::wstring_view(buf.data(), n)));
            return std::wstring(reinterpret_cast<const wchar_t*>(ext.data()), ext.size());
        }
        buf.resize(n + 1);
    }
}

std::wstring os_path(std::string_view utf8) { return os_path_wide(wide(utf8)); }

FindHandle find_first(const std::wstring& folder, WIN32_FIND_DATAW& data) {
    if (folder.empty()) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return FindHandle();
    }
    std::wstring pattern = folder;
    // A bare drive such as "C:" gets no separator, so "C:*" lists that drive's current folder, not
    // its root.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        !(pattern.size() == 2 && pattern[1] == L':'))
        pattern.push_back(L'\\');
    pattern.push_back(L'*');
    // Converted only after "\*" is added, since those characters can push the pattern past the
    // limit.
    pattern = os_path_wide(std::move(pattern));
    return FindHandle(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH));
}

}  // namespace tw::platform::win32
