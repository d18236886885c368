// The system around the program: the user, mounts, time, randomness,
// stop signals and the folder browser's listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// ---- the user's environment ---------------------------------------------

// The value of an environment variable; none when it is unset or not valid
// text (read as UTF-16 on Windows, so that no code page alters it).
std::optional<std::string> environment_variable(const char* name);

// The user's home folder: $HOME when set and valid UTF-8, else the one the
// password database gives, else "/".
std::string home_dir();
// The program's own data folder: $APPDATA/Tarnwell when APPDATA is set and
// valid UTF-8, else $XDG_DATA_HOME/Tarnwell, else ~/.local/share/Tarnwell.
std::string app_data_dir();

// What a scan without a named root walks: the system's root folder ("/",
// or "C:\" on Windows).
std::string default_scan_root();
// A number for the user that runs the program, the same at every start.
uint32_t user_number();
// The user's own folder for files of running programs ($XDG_RUNTIME_DIR),
// when there is one that no one else may enter.
std::optional<std::string> user_runtime_dir();

// Where file systems are mounted, in the order the system lists them.
std::vector<std::string> mount_points();

// The size of the file system that holds `path`, the bytes in use, and the
// bytes the user may still write (less than size minus used where the
// system keeps some for itself). None where the system cannot tell: a
// drive without its medium, say.
struct VolumeSpace {
    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t free = 0;
};
std::optional<VolumeSpace> volume_space(const std::string& path);

// The current local time written with a strftime pattern.
std::string local_time_text(const char* pattern);

// ---- security and process life ------------------------------------------

// Makes the standard streams usable when the program was started from a
// console: a Windows GUI program has none of its own, so it takes its
// parent's console where no stream was redirected. Elsewhere nothing to do.
void connect_standard_streams();

// Bytes from the operating system's random source.
Result<std::string> random_bytes(size_t count);

struct ListedEntry {
    std::string name;  // raw bytes
    bool hidden = false;
    bool folder = false;  // a folder, or a link to one
};
// What a folder holds, unsorted.
Result<std::vector<ListedEntry>> list_folder(const std::string& path);

// The folder that holds the running executable.
std::string executable_dir();
// The system's file name for the loadable module `name`.
std::string module_file_name(std::string_view name);

// A loaded module (shared library). It stays loaded for the rest of the
// process: GUI toolkits cannot be unloaded once started.
struct Module {
    void* handle = nullptr;
};
Result<Module> load_module(const std::string& path);
// The address of an exported symbol, or null.
void* module_symbol(const Module& module, const char* name);

// Gives memory that the program freed back to the system.
void release_free_memory();
// From now on, large blocks go back to the system as soon as they are
// freed, instead of being kept for reuse.
void return_large_blocks_at_once();

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts
// afterwards, so that wait_for_stop_signal can take them.
void block_stop_signals();
// Waits for SIGINT or SIGTERM.
void wait_for_stop_signal();
// Stops the program as SIGTERM (Windows: a console's stop event) does: the
// thread in wait_for_stop_signal returns.
void raise_stop_signal();

}  // namespace tw::platform
