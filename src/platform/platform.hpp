// The narrow interface between the program and the operating system. Only
// the implementations under platform/<os>/ include OS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int code);
// The number at the end of such a text; 0 when there is none.
int os_error_number(const std::string& text);

// Metadata of a path, following links.
struct PathMeta {
    bool is_dir = false;
    bool is_regular = false;
    uint64_t size = 0;
};
Result<PathMeta> stat_path(const std::string& path);

// ---- directory walking -------------------------------------------------

enum class EntryKind : uint8_t {
    file,       // regular or special file: counted with its apparent size
    directory,  // a directory on the same device as its parent
    skipped,    // a symbolic link, or a directory on another device
};

struct DirEntry {
    std::string_view name;  // raw bytes; valid until the next call on the stack
    EntryKind kind = EntryKind::file;
    uint64_t size = 0;
    uint64_t mtime_ms = 0;  // 0 for times before 1970
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t nlink = 0;
    uint32_t uid = 0;  // the owner (directories only)
};

enum class NextStatus : uint8_t { entry, failed, end };

// A stack of open directory listings, one per level of a depth-first walk.
// Children are opened relative to their parent's descriptor, so paths of
// any length and names of any bytes work. Only a bounded number of
// descriptors stays open: deeper stacks close the shallowest levels (their
// remaining listing is kept in memory) and reopen them by name when needed.
class DirStack {
public:
    explicit DirStack(size_t open_limit = 128);
    ~DirStack();
    DirStack(const DirStack&) = delete;
    DirStack& operator=(const DirStack&) = delete;

    // Opens the walk's first level by path (links followed).
    Result<void> push_root(const std::string& path);
    // Opens `name`, an entry of the top level, as the new top level.
    Result<void> push_child(std::string_view name);
    // Next entry of the top level; "." and ".." are never reported.
    NextStatus next(DirEntry& out);
    void pop();
    size_t depth() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- directories listed one at a time (parallel walks) -------------------
// The same entries, kinds and metadata as DirStack, for walkers whose
// threads each list whole directories.

// What a listing reported about a subfolder.
struct ListedDir {
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint32_t uid = 0;
};

// An open directory. Children are opened relative to it, so paths of any
// length and names of any bytes work.
class OpenDir {
public:
    OpenDir() = default;
    ~OpenDir();
    OpenDir(OpenDir&& other) noexcept;
    OpenDir& operator=(OpenDir&& other) noexcept;
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;

    uint64_t dev() const { return dev_; }
    uint64_t ino() const { return ino_; }

private:
    friend Result<OpenDir> open_dir(const std::string& path);
    friend Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name, const ListedDir& listed,
                                          bool reached_again);
    friend class DirReader;
    int fd_ = -1;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
};

// Opens a directory by path, following links (the root of a walk).
Result<OpenDir> open_dir(const std::string& path);
// Opens `name`, a directory entry of `parent`, without following a link.
// A folder reached again, after its parent was closed, must still be the
// directory that the listing reported, or the open fails.
Result<OpenDir> open_child_dir(const OpenDir& parent, std::string_view name, const ListedDir& listed,
                               bool reached_again);

// Reads the listing of one open directory after another; one buffer serves
// them all.
class DirReader {
public:
    DirReader();
    ~DirReader();
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    // Starts listing `dir`, which must stay open while it is read.
    void start(const OpenDir& dir);
    // Next entry; "." and ".." are never reported. Names stay valid until
    // the next call.
    NextStatus next(DirEntry& out);

private:
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    int fd_ = -1;
    uint64_t dev_ = 0;
    bool eof_ = true;
};

// ---- whole-file reading ------------------------------------------------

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

private:
    friend Result<InputFile> open_regular_file(const std::string& path, bool sequential);
    int fd_ = -1;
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
    int fd_ = -1;
    bool owned_ = false;
};

// Creates the file, or truncates an existing one.
Result<OutputFile> create_file(const std::string& path);
// Creates the file, or replaces its whole content, with `bytes`.
Result<void> write_file(const std::string& path, std::string_view bytes);
// Reads a whole file.
Result<std::string> read_file(const std::string& path);
// The same into `out`, whose storage is reused.
Result<void> read_file_into(const std::string& path, std::string& out);
// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// that `path` holds either its old content or all of the new.
Result<void> replace_file(const std::string& path, std::string_view bytes);
Result<void> remove_file(const std::string& path);
// Creates the folder and any missing parents.
Result<void> create_folders(const std::string& path);
// The names in a folder ("." and ".." left out), in listing order.
Result<std::vector<std::string>> list_names(const std::string& path);
OutputFile standard_output();

// Makes writes to a closed pipe fail with an error instead of a signal.
void ignore_broken_pipe();

// ---- processes ---------------------------------------------------------
// Programs are started with an argument vector, never through a shell.
// Their standard output and error go to the null device.

// The program's path when `name` is found on PATH.
std::optional<std::string> find_program(std::string_view name);
// Starts argv[0] (looked up on PATH) without waiting for it; the child is
// reaped in the background, so it never lingers as a zombie.
Result<void> launch(const std::vector<std::string>& argv);
// Starts argv[0], writes all of `input` to its standard input, closes it
// and waits for the exit. Answers the exit status (-1 after a signal).
// When the input cannot be written the child is left to finish on its own.
Result<int> run_with_input(const std::vector<std::string>& argv, std::string_view input);

// ---- the user's environment ---------------------------------------------

// The home folder that the password database gives the current user, or
// empty when it has none.
std::string password_db_home();
Result<std::string> current_dir();

// Where file systems are mounted, in the order the system lists them.
std::vector<std::string> mount_points();

// The current local time written with a strftime pattern.
std::string local_time_text(const char* pattern);

// ---- security and process life ------------------------------------------

// Bytes from the operating system's random source.
Result<std::string> random_bytes(size_t count);

struct FolderEntry {
    std::string name;  // raw bytes
    bool hidden = false;
};
// The folders in a folder (links to folders included), unsorted.
Result<std::vector<FolderEntry>> list_folders(const std::string& path);

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts
// afterwards, so that wait_for_stop_signal can take them.
void block_stop_signals();
// Waits for SIGINT or SIGTERM.
void wait_for_stop_signal();

}  // namespace tw::platform
