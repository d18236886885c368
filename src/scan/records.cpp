#include "scan/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::scan {

uint64_t candidate_threshold(double dup_min_mb) {
    const double bytes = dup_min_mb * 1024.0 * 1024.0;
    if (std::isnan(bytes) || bytes <= 0) return 0;
    // 2^64 is the first double above the largest 64-bit value.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(bytes);
}

DirNode::~DirNode() {
    if (children.empty()) return;
    std::vector<DirNode> pending = std::move(children);
    while (!pending.empty()) {
        DirNode node = std::move(pending.back());
        pending.pop_back();
        for (DirNode& child : node.children) pending.push_back(std::move(child));
        node.children.clear();
    }
}

std::vector<std::string> default_skip_list() {
    return {"$Recycle.Bin", "System Volume Information", "$WinREAgent",
            "$SysReset",    "WindowsApps",               "Documents and Settings"};
}

ScanContext make_context(const ScanOptions& options, Counter counter, StopFlag stop) {
    ScanContext ctx;
    ctx.options = options;
    ctx.threshold = candidate_threshold(options.dup_min_mb);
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
