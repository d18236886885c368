#include "scan/context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace tw::scan {

uint64_t candidate_threshold(double dup_min_mb) {
    const double bytes = dup_min_mb * 1024.0 * 1024.0;
    if (std::isnan(bytes) || bytes <= 0) return 0;
    // 2^64 is the first double above the largest 64-bit value.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

std::vector<std::string> default_skip_list() {
    return {"$Recycle.Bin", "System Volume Information", "$WinREAgent", "$SysReset",
            "WindowsApps",  "Documents and Settings"};
}

unsigned scan_threads(std::string_view setting) {
    if (!setting.empty()) {
        const std::string text(setting);
        char* end = nullptr;
        const unsigned long n = std::strtoul(text.c_str(), &end, 10);
        if (*end == '\0' && n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    return default_scan_threads();
}

unsigned default_scan_threads() {
    // With a cold cache a walk mostly waits on the disk, and more requests
    // in flight than cores pay off (measured on 2 cores: 8 threads list a
    // cold tree about three times as fast as 2); with a warm cache the
    // extra threads cost next to nothing.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores * 4, 8u, 32u);
}

ScanContext make_context(const ScanOptions& options, AppCounter counter, AppCancel stop,
                         ScanStatusHandle status, unsigned threads) {
    ScanContext ctx;
    ctx.threads = threads == 0 ? default_scan_threads() : threads;
    ctx.status = status ? std::move(status) : make_scan_status();
    ctx.options = options;
    ctx.largest = result::LargestFiles(options.top_n);
    // Without a duplicate search no file is a candidate.
    ctx.threshold =
        options.no_dup ? std::numeric_limits<uint64_t>::max() : candidate_threshold(options.dup_min_mb);
    ctx.skip_list = default_skip_list();
    ctx.exclusions = compile_exclusions(options.exclude);
    ctx.counter = std::move(counter);
    ctx.stop = std::move(stop);
    return ctx;
}

}  // namespace tw::scan
