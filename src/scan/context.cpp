#include "scan/context.hpp"

#include <algorithm>

namespace tw::scan {

std::vector<std::string> default_skip_list() {
    return {"$Recycle.Bin", "System Volume Information", "$WinREAgent",
            "$SysReset",    "WindowsApps",               "Documents and Settings"};
}

ScanContext make_context(const ScanOptions& options, AppCounter counter, AppCancel stop) {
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
