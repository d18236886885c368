// Depth-first directory listing over FindFirstFileExW / FindNextFileW. The
// listing itself carries every entry's attributes, reparse tag, size and
// last-write time, so nothing is opened per entry. Names travel as UTF-8
// that keeps unpaired surrogates (see platform/paths.hpp), and each level
// keeps its wide path for descending.
#include "platform/win32/wide.hpp"

#include <vector>

#include "platform/dir_stack.hpp"

namespace tw::platform {

using win32::FindHandle;

namespace {

struct Level {
    std::wstring path;  // as given for the root, then joined with "\"
    FindHandle find;
    WIN32_FIND_DATAW first{};
    bool have_first = false;
    bool done = false;
};

}  // namespace

struct DirStack::Impl {
    std::vector<Level> levels;
    std::string name;  // the last reported name, WTF-8

    Result<void> push(std::wstring path) {
        Level l;
        l.path = std::move(path);
        l.find = win32::find_first(l.path, l.first);
        if (!l.find.valid()) return win32::last_error();
        l.have_first = true;
        levels.push_back(std::move(l));
        return {};
    }
};

// Find handles are few and cheap; the limit that descriptors need does not
// apply here.
DirStack::DirStack(size_t) : impl_(std::make_unique<Impl>()) {}
DirStack::~DirStack() = default;

size_t DirStack::depth() const { return impl_->levels.size(); }

Result<void> DirStack::push_root(const std::string& path) { return impl_->push(win32::wide(path)); }

Result<void> DirStack::push_child(std::string_view name) {
    const std::wstring& parent = impl_->levels.back().path;
    std::wstring path = parent;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/' && !(path.size() == 2 && path[1] == L':'))
        path.push_back(L'\\');
    path += win32::wide(name);
    return impl_->push(std::move(path));
}

void DirStack::pop() { impl_->levels.pop_back(); }

NextStatus DirStack::next(DirEntry& out) {
    Impl& s = *impl_;
    Level& l = s.levels.back();
    for (;;) {
        if (l.done) return NextStatus::end;
        WIN32_FIND_DATAW& d = l.first;
        if (l.have_first) {
            l.have_first = false;
        } else if (!::FindNextFileW(l.find.get(), &d)) {
            l.done = true;
            return ::GetLastError() == ERROR_NO_MORE_FILES ? NextStatus::end : NextStatus::failed;
        }
        if (win32::is_dot_name(d.cFileName)) continue;
        s.name = win32::wtf8_from_wide(win32::as_u16(d.cFileName));
        out.name = s.name;
        // dwReserved0 holds the reparse tag when the entry is a reparse point.
        out.kind = win32::entry_kind(d.dwFileAttributes, d.dwReserved0);
        out.size = out.kind == EntryKind::file ? win32::size_from_halves(d.nFileSizeHigh, d.nFileSizeLow) : 0;
        out.mtime_ms = out.kind == EntryKind::file
                           ? win32::unix_ms_from_file_time(win32::size_from_halves(
                                 d.ftLastWriteTime.dwHighDateTime, d.ftLastWriteTime.dwLowDateTime))
                           : 0;
        // The listing has no file identity or link count.
        out.dev = out.ino = out.nlink = 0;
        return NextStatus::entry;
    }
}

}  // namespace tw::platform
