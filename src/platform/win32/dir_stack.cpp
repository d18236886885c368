// Folder listings. Each folder is listed through its own open handle
// (GetFileInformationByHandleEx), which gives every entry's attributes,
// reparse tag, size, last-write time, the space it takes on disk and its
// file number, so nothing is opened per entry. Names travel as UTF-8 that
// keeps unpaired surrogates (see platform/paths.hpp); paths are joined onto
// the root's extended-length form (walk_root_path), so the system never
// rewrites a listed name.
#include "platform/dir_stack.hpp"

#include <vector>

#include "platform/win32/wide.hpp"

namespace tw::platform {

using win32::as_handle;
using win32::Handle;

namespace {

// One batch of a handle's listing: many entries per call.
constexpr size_t kListingBatchBytes = 64 * 1024;

std::wstring child_path(const std::wstring& parent, std::string_view name) {
    std::wstring path = parent;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/' &&
        !(path.size() == 2 && path[1] == L':'))
        path.push_back(L'\\');
    path += win32::wide(name);
    return path;
}

}  // namespace

std::string walk_root_path(const std::string& root) {
    return win32::wtf8_from_wide(win32::as_u16(win32::resolved_path_wide(win32::wide(root))));
}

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
    auto r = fill_open_dir(dir.handle_, dir.dev_, dir.ino_, dir.listing_path_,
                           win32::resolved_path_wide(win32::wide(path)), true);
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

// A listing through the folder's handle: batches of entries with their
// allocation sizes and file numbers.
struct DirReader::State {
    HANDLE dir = INVALID_HANDLE_VALUE;  // owned by the OpenDir being listed
    uint64_t volume = 0;
    // 8-byte aligned, as the entries must be.
    std::vector<uint64_t> batch = std::vector<uint64_t>(kListingBatchBytes / sizeof(uint64_t));
    size_t at = 0;          // offset of the next entry in the batch
    bool in_batch = false;  // the batch holds entries from `at` on
    bool first = true;      // the next batch restarts the listing
    bool done = true;
    // The folder's file system answers only the full information, which has
    // no file numbers.
    bool full_only = false;
    std::string name;

    // The next batch of the listing; false with the error when there is none.
    bool fetch(DWORD& error) {
        for (;;) {
            const auto kind = full_only ? (first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo)
                                        : (first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo);
            if (::GetFileInformationByHandleEx(dir, kind, batch.data(),
                                               static_cast<DWORD>(batch.size() * sizeof(uint64_t)))) {
                first = false;
                return true;
            }
            error = ::GetLastError();
            const bool refused = error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                                 error == ERROR_INVALID_LEVEL;
            if (!first || full_only || !refused) return false;
            full_only = true;
        }
    }
};

DirReader::DirReader() : state_(std::make_unique<State>()) {}
DirReader::~DirReader() = default;

void DirReader::start(const OpenDir& dir) {
    State& r = *state_;
    r.dir = as_handle(dir.handle_);
    r.volume = dir.dev_;
    r.in_batch = false;
    r.first = true;
    r.done = false;
    r.full_only = false;
}

NextStatus DirReader::next(DirEntry& out) {
    State& r = *state_;
    for (;;) {
        if (r.done) return NextStatus::end;
        if (!r.in_batch) {
            DWORD error = 0;
            if (!r.fetch(error)) {
                r.done = true;
                return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? NextStatus::end
                                                                                     : NextStatus::failed;
            }
            r.at = 0;
            r.in_batch = true;
        }
        // Both kinds of entry begin alike, up to the reparse tag (EaSize).
        const char* at = reinterpret_cast<const char*>(r.batch.data()) + r.at;
        const auto* d = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
        const auto* with_id = r.full_only ? nullptr : reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        if (d->NextEntryOffset == 0)
            r.in_batch = false;
        else
            r.at += d->NextEntryOffset;
        const std::wstring_view name(with_id ? with_id->FileName : d->FileName,
                                     d->FileNameLength / sizeof(wchar_t));
        if (name == L"." || name == L"..") continue;
        r.name = win32::wtf8_from_wide(win32::as_u16(name));
        out.name = r.name;
        // EaSize holds the reparse tag when the entry is a reparse point.
        const uint32_t attributes = d->FileAttributes;
        out.kind = win32::entry_kind(attributes, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d->EaSize : 0);
        const bool file = out.kind == EntryKind::file;
        out.size = file ? static_cast<uint64_t>(d->EndOfFile.QuadPart) : 0;
        out.disk = file ? static_cast<uint64_t>(d->AllocationSize.QuadPart) : 0;
        out.mtime_ms =
            file ? win32::unix_ms_from_file_time(static_cast<uint64_t>(d->LastWriteTime.QuadPart)) : 0;
        // A file's identity where the file system numbers its files (0 says
        // unknown). Folders keep none: reaching one again is checked against
        // its handle's number, which not every file system gives alike.
        const auto id = with_id ? static_cast<uint64_t>(with_id->FileId.QuadPart) : 0;
        const bool known = file && id != 0 && id != UINT64_MAX;
        out.dev = known ? r.volume : 0;
        out.ino = known ? id : 0;
        out.nlink = 0;
        out.uid = 0;
        return NextStatus::entry;
    }
}

}  // namespace tw::platform
