// The dump mode: one headless scan whose result goes out as indented JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 101;

// What the dump mode writes: Tarnwell's result, or the export that ncdu
// and gdu read.
enum class DumpFormat { tarnwell, ncdu };

// What the command line asks of the dump mode.
struct DumpPlan {
    std::optional<std::string> dump_file;
    bool no_dup = false;
    bool multi = false;
    std::vector<std::string> roots;  // exactly one unless multi or from
    // A scan file read instead of walking (--from FILE).
    std::optional<std::string> from;
    DumpFormat format = DumpFormat::tarnwell;
    // --exclude PATTERN, each time it is given.
    std::vector<std::string> exclude;
    // Why the dump cannot run (a switch without its value, say); empty
    // when it can.
    std::string problem;
};

// True when any argument selects the dump mode.
bool wants_dump(const std::vector<std::string>& args);
// `args` holds the program path first. `default_root` is used when no
// argument names a root of a one-root dump.
DumpPlan plan_dump(const std::vector<std::string>& args, std::string_view default_root);

// Runs the scan and writes its output; returns the process exit code.
int run_dump(const DumpPlan& plan);

}  // namespace tw::app
