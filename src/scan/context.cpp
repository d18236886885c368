#include "scan/context.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/system.hpp"

namespace tw::scan {

std::vector<std::string> default_skip_list() {
    return {"$Recycle.Bin", "System Volume Information", "$WinREAgent", "$SysReset",
            "WindowsApps",  "Documents and Settings"};
}

unsigned scan_threads() {
    if (const auto v = platform::environment_variable("TARNWELL_THREADS"); v && !v->empty()) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v->c_str(), &end, 10);
        if (*end == '\0' && n >= 1 && n <= 256) return static_cast<unsigned>(n);
    }
    // With a cold cache a walk mostly waits on the disk, and more requests
    // in flight than cores pay off (measured on 2 cores: 8 threads list a
    // cold tree about three times as fast as 2); with a warm cache the
    // extra threads cost next to nothing.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores * 4, 8u, 32u);
}

ScanContext make_context(const ScanOptions& options, AppCounter counter, AppCancel stop,
                         ScanStatusHandle status) {
    ScanContext ctx;
    ctx.threads = scan_threads();
    ctx.status = status ? std::move(status) : make_scan_status();
    ctx.options = options;
    // Without a duplicate search no file is a candidate.
    ctx.threshold =
        options.no_dup ? std::numeric_limits<uint64_t>::max() : candidate_threshold(options.dup_min_mb);
    ctx.skip_list = default_skip_list();
    ctx.counter = std::move(counter);
    ctx.stop = std::move(stop);
    return ctx;
}

void push_largest(ScanContext& ctx, RankedFile file) {
    ctx.largest.push_back(std::move(file));
    std::push_heap(ctx.largest.begin(), ctx.largest.end(), LeavesFirst{});
    if (ctx.largest.size() > ctx.options.top_n) {
        std::pop_heap(ctx.largest.begin(), ctx.largest.end(), LeavesFirst{});
        ctx.largest.pop_back();
    }
}

std::vector<FileEntry> largest_files(ScanContext& ctx) {
    std::sort(ctx.largest.begin(), ctx.largest.end(),
              [](const RankedFile& a, const RankedFile& b) { return ranks_below(b, a); });
    std::vector<FileEntry> out;
    out.reserve(ctx.largest.size());
    for (RankedFile& f : ctx.largest) out.push_back(std::move(f.entry));
    ctx.largest.clear();
    return out;
}

}  // namespace tw::scan
