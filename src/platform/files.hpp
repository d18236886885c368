// Files: metadata, reading, writing and replacing whole files, folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/errors.hpp"

namespace tw::platform {

// Metadata of a path, following links.
struct PathMeta {
    bool is_dir = false;
    bool is_regular = false;
    uint64_t size = 0;
    // The file's identity (device or volume, and file number) and its count
    // of hard links: two paths with the same identity are one file.
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
    // The content is not on this machine (an online-only cloud file or an
    // offline one): reading it would download or recall it. Windows only.
    bool content_remote = false;
};
Result<PathMeta> stat_path(const std::string& path);

// ---- whole-file reading ------------------------------------------------

// A stretch of a file's data and the place on the device that holds it.
struct Extent {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t length = 0;
    // The file system keeps this data for other files as well (a reflink
    // copy, a snapshot, deduplicated data). Never set for data whose place
    // is not known yet or that lies inside the file system's own records.
    bool shared = false;

    bool operator==(const Extent&) const = default;
};
// Files mapped in more pieces than this are not looked at for shared data.
inline constexpr size_t kMaxExtents = 65536;

// A regular file opened for sequential reading. Anything that is not a
// regular file (FIFO, socket, device) is refused without being read.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `size` bytes; 0 at the end of the file.
    Result<size_t> read(char* buffer, size_t size);
    // Reads up to `size` bytes at `offset` without moving the read position;
    // fewer only at the end of the file.
    Result<size_t> read_at(char* buffer, size_t size, uint64_t offset);
    // The file's length when it was opened.
    uint64_t size() const { return size_; }
    // Where the file's data lies on its device, in file order; none where
    // the system does not tell (then nothing counts as shared), and none
    // past kMaxExtents extents.
    std::vector<Extent> extents() const;

private:
    friend Result<InputFile> open_regular_file(const std::string& path, bool sequential);
    intptr_t handle_ = -1;  // the system's descriptor or handle
    uint64_t size_ = 0;
};

// Opens without changing the file's access time where that is permitted.
// `sequential` announces a read from start to end (more read-ahead); a
// file read only in a few places is opened without it.
Result<InputFile> open_regular_file(const std::string& path, bool sequential = true);

// ---- output ------------------------------------------------------------

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    Result<void> write_all(std::string_view bytes);
    // Waits until the written data is on the disk.
    Result<void> sync();
    // Closes and reports a failure that only shows at close.
    Result<void> close();

private:
    friend Result<OutputFile> create_file(const std::string& path);
    friend OutputFile standard_output();
    friend class ReplacingFile;
    intptr_t handle_ = -1;  // the system's descriptor or handle
    bool owned_ = false;
};

// A new content for a file, written under a temporary name beside it and
// renamed over it by commit(): until then, and after any failure, the
// file keeps its old content (a full disk, a kill or a crash leaves at most
// the temporary file). Ending without a commit removes the temporary file.
class ReplacingFile {
public:
    // Refuses a target that exists and is neither a regular file nor a
    // folder (a FIFO, socket or device), which renaming would replace; a
    // symbolic link is followed, and its target replaced.
    static Result<ReplacingFile> begin(const std::string& path);

    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    Result<void> write_all(std::string_view bytes) { return file_.write_all(bytes); }
    // Puts the written data on the disk and renames it over the target.
    Result<void> commit();

private:
    void abandon();
    OutputFile file_;
    std::string temp_;  // empty once committed or abandoned
    std::string target_;
};
inline constexpr std::string_view kNotARegularFile =
    "not a regular file (a FIFO, socket or device), so it is not replaced";

// Creates the file, or truncates an existing one.
Result<OutputFile> create_file(const std::string& path);
// Creates the file, or replaces its whole content, with `bytes`.
Result<void> write_file(const std::string& path, std::string_view bytes);
// Reads a whole file.
Result<std::string> read_file(const std::string& path);
// The same into `out`, whose storage is reused.
Result<void> read_file_into(const std::string& path, std::string& out);
// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// that `path` holds either its old content or all of the new (a
// ReplacingFile written at once).
Result<void> replace_file(const std::string& path, std::string_view bytes);
// A ReplacingFile's temporary file is named `path`, kTempMarker, the writing
// process's id, "-" and a number that is new for every file the process
// begins, so that writes of one target in parallel never share one.
inline constexpr std::string_view kTempMarker = ".tmp-";
std::string temp_file_name(std::string_view target, int64_t writer);
// A name of such a temporary file: the target's name and the writer's id.
struct TempFileName {
    std::string_view target;
    int64_t writer = 0;
};
inline std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
    const size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0) return std::nullopt;
    std::string_view rest = name.substr(marker + kTempMarker.size());
    auto number = [&rest]() -> std::optional<int64_t> {
        const std::string_view digits = rest.substr(0, rest.find('-'));
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        int64_t n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        rest.remove_prefix(digits.size());
        return n;
    };
    const auto pid = number();
    if (!pid) return std::nullopt;
    // The number of the file within its process; names without one come
    // from older versions.
    if (!rest.empty()) {
        rest.remove_prefix(1);
        if (!number() || !rest.empty()) return std::nullopt;
    }
    return TempFileName{name.substr(0, marker), *pid};
}
Result<void> remove_file(const std::string& path);
// Creates the folder and any missing parents.
Result<void> create_folders(const std::string& path);
// Creates a new folder that only the user may enter, named `prefix` and a
// unique ending, in the system's folder for temporary files.
Result<std::string> create_private_dir(std::string_view prefix);
// Creates the file `path`, which must not exist yet, readable and writable
// by the user only, with `bytes`.
Result<void> create_private_file(const std::string& path, std::string_view bytes);
// Removes an empty folder.
Result<void> remove_folder(const std::string& path);
// The names in a folder ("." and ".." left out), in listing order.
Result<std::vector<std::string>> list_names(const std::string& path);
OutputFile standard_output();

// Makes writes to a closed pipe fail with an error instead of a signal.
void ignore_broken_pipe();

Result<std::string> current_dir();

}  // namespace tw::platform
