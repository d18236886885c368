// Folder listings over FindFirstFileExW / FindNextFileW. The listing itself
// carries every entry's attributes, reparse tag, size and last-write time,
// so nothing is opened per entry. Names travel as UTF-8 that keeps unpaired
// surrogates (see platform/paths.hpp), and each open folder keeps its path
// for descending.
#include "platform/dir_stack.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::as_handle;
using win32::FindHandle;
using win32::Handle;

namespace {

// The allocation unit of the volume that holds `path`; 0 where the system
// does not tell it.
uint64_t cluster_bytes_at(const std::wstring& path) {
    const std::wstring full = win32::os_path_wide(path);
    std::vector<wchar_t> root(full.size() + MAX_PATH);
    if (!::GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) return 0;
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (!::GetDiskFreeSpaceW(root.data(), &sectors, &bytes, &free_clusters, &clusters)) return 0;
    return static_cast<uint64_t>(sectors) * bytes;
}

// The same, asked once per volume (by its serial number) for the walkers'
// folders.
uint64_t cluster_bytes(uint64_t volume, const std::wstring& path) {
    static std::mutex mutex;
    static std::unordered_map<uint64_t, uint64_t> known;
    std::lock_guard lock(mutex);
    if (auto it = known.find(volume); it != known.end()) return it->second;
    const uint64_t cluster = cluster_bytes_at(path);
    known.emplace(volume, cluster);
    return cluster;
}

// Fills `out` from a listed entry; the name is kept in `name`.
void describe_entry(const WIN32_FIND_DATAW& d, uint64_t cluster, std::string& name, DirEntry& out) {
    name = win32::wtf8_from_wide(win32::as_u16(d.cFileName));
    out.name = name;
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    out.kind = win32::entry_kind(d.dwFileAttributes, d.dwReserved0);
    out.size = out.kind == EntryKind::file ? win32::size_from_halves(d.nFileSizeHigh, d.nFileSizeLow) : 0;
    out.disk = win32::allocated_size(out.size, cluster);
    out.mtime_ms = out.kind == EntryKind::file
                       ? win32::unix_ms_from_file_time(win32::size_from_halves(
                             d.ftLastWriteTime.dwHighDateTime, d.ftLastWriteTime.dwLowDateTime))
                       : 0;
    // The listing has no file identity, link count or owner: 0 says unknown.
    out.dev = out.ino = out.nlink = 0;
    out.uid = 0;
}

// The next entry of a listing; its first entry waits in `data` while
// `have_first` is set.
NextStatus next_found(const FindHandle& find, WIN32_FIND_DATAW& data, bool& have_first, bool& done,
                      uint64_t cluster, std::string& name, DirEntry& out) {
    for (;;) {
        if (done) return NextStatus::end;
        if (have_first) {
            have_first = false;
        } else if (!::FindNextFileW(find.get(), &data)) {
            done = true;
            return ::GetLastError() == ERROR_NO_MORE_FILES ? NextStatus::end : NextStatus::failed;
        }
        if (win32::is_dot_name(data.cFileName)) continue;
        describe_entry(data, cluster, name, out);
        return NextStatus::entry;
    }
}

std::wstring child_path(const std::wstring& parent, std::string_view name) {
    std::wstring path = parent;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/' &&
        !(path.size() == 2 && path[1] == L':'))
        path.push_back(L'\\');
    path += win32::wide(name);
    return path;
}

}  // namespace

// Folders are listed by path: an OpenDir holds the folder's wide path and a
// handle to the folder itself, through which its identity is read and a
// folder turned into a link since it was listed is refused.

namespace {

void close_dir_handle(intptr_t h) {
    if (h != -1 && h != 0) ::CloseHandle(as_handle(h));
}

// Opens the folder at `path` for listing, so that a folder that may not be
// listed fails here as it does on opening elsewhere. `follow` follows a
// link or junction at the path itself; without it, one that stands there
// now is refused, as the listing passed it over.
Result<Handle> open_folder(const std::wstring& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(::CreateFileW(win32::os_path_wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           flags, nullptr));
    if (!h.valid()) return win32::last_error();
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
        return win32::last_error();
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return os_error(ERROR_DIRECTORY);
    if (!follow && win32::entry_kind(tag.FileAttributes, tag.ReparseTag) != EntryKind::directory)
        return os_error(ERROR_PATH_NOT_FOUND);
    return h;
}

}  // namespace

OpenDir::~OpenDir() { close_dir_handle(handle_); }

OpenDir::OpenDir(OpenDir&& other) noexcept
    : handle_(other.handle_),
      dev_(other.dev_),
      ino_(other.ino_),
      listing_path_(std::move(other.listing_path_)) {
    other.handle_ = -1;
}

OpenDir& OpenDir::operator=(OpenDir&& other) noexcept {
    if (this != &other) {
        close_dir_handle(handle_);
        handle_ = other.handle_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        listing_path_ = std::move(other.listing_path_);
        other.handle_ = -1;
    }
    return *this;
}

namespace {

// The folder at `path` into an OpenDir's fields: its handle, identity and
// path.
Result<void> fill_open_dir(intptr_t& handle, uint64_t& dev, uint64_t& ino, std::string& listing_path,
                           const std::wstring& path, bool follow) {
    auto h = open_folder(path, follow);
    if (!h) return std::move(h).take_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h->get(), &info)) return win32::last_error();
    handle = reinterpret_cast<intptr_t>(h->release());
    dev = info.dwVolumeSerialNumber;
    ino = win32::size_from_halves(info.nFileIndexHigh, info.nFileIndexLow);
    listing_path = win32::wtf8_from_wide(win32::as_u16(path));
    return {};
}

}  // namespace

Result<OpenDir> open_dir(const std::string& path) {
    OpenDir dir;
    auto r = fill_open_dir(dir.handle_, dir.dev_, dir.ino_, dir.listing_path_, win32::wide(path), true);
    if (!r) return std::move(r).take_error();
    return dir;
}

Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name, const ListedDir& listed,
                               bool reached_again) {
    OpenDir dir;
    auto r = fill_open_dir(dir.handle_, dir.dev_, dir.ino_, dir.listing_path_,
                           child_path(win32::wide(parent.listing_path_), name), false);
    if (!r) return std::move(r).take_error();
    // The listing gives no identity (0): then the refusal of links above is
    // the check. Where one was given, a replaced folder is refused too.
    if (reached_again && (listed.dev != 0 || listed.ino != 0) &&
        (dir.dev_ != listed.dev || dir.ino_ != listed.ino))
        return os_error(ERROR_PATH_NOT_FOUND);
    return dir;
}

struct DirReader::State {
    FindHandle find;
    WIN32_FIND_DATAW data{};
    bool have_first = false;
    bool done = true;
    bool failed = false;
    uint64_t cluster = 0;
    std::string name;
};

DirReader::DirReader() : state_(std::make_unique<State>()) {}
DirReader::~DirReader() = default;

void DirReader::start(const OpenDir& dir) {
    State& r = *state_;
    const std::wstring path = win32::wide(dir.listing_path_);
    r.cluster = cluster_bytes(dir.dev_, path);
    r.find = win32::find_first(path, r.data);
    r.have_first = r.find.valid();
    r.failed = !r.find.valid() && ::GetLastError() != ERROR_FILE_NOT_FOUND;
    r.done = !r.find.valid();
}

NextStatus DirReader::next(DirEntry& out) {
    State& r = *state_;
    if (r.failed) {
        r.failed = false;
        return NextStatus::failed;
    }
    return next_found(r.find, r.data, r.have_first, r.done, r.cluster, r.name, out);
}

}  // namespace tw::platform
