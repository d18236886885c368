// Real folder fixtures in temporary directories, and running the real
// executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary folder, removed with
// everything below it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Writes `size` bytes of `fill` (creating parent folders).
void write_file(const fs::path& p, uint64_t size, char fill = 'x');
void write_text(const fs::path& p, const std::string& text);
std::string read_file(const fs::path& p);
// A sparse file of `size` bytes that costs no disk.
void make_sparse(const fs::path& p, uint64_t size);
void make_fifo(const fs::path& p);
void set_mtime_ms(const fs::path& p, int64_t ms);
// Makes every folder from `p` up to the filesystem root traversable by
// other users (for runs as an unprivileged user).
void open_up_to_root(const fs::path& p);

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, capturing both output streams.
ProcessResult run_process(const std::vector<std::string>& argv);
// The same, as the unprivileged user "nobody" (through setpriv).
ProcessResult run_as_nobody(const std::vector<std::string>& argv);

// The process's environment: a variable's value (none when unset), and
// setting (none: removing) one.
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::optional<std::string>& value);

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(get_env(name)) {
        set_env(name, value);
    }
    ~ScopedEnv() { set_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string tarnwell_exe();
// The file names a directory listing returns, in listing order.
std::vector<std::string> listing_order(const fs::path& dir);

}  // namespace tw::test

namespace tw::test {

// A chain of `depth` folders named `name` below `root`, with a one-byte file
// "f" every `file_every` levels and at the bottom. Built and removed
// through descriptors, as its paths exceed what path-based calls accept.
// Answers the path of the bottom folder.
std::string make_deep_chain(const fs::path& root, int depth, int file_every, const std::string& name = "d");
void remove_deep_chain(const fs::path& root, const std::string& name = "d");

}  // namespace tw::test
