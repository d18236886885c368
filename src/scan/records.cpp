#include "scan/records.hpp"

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

}  // namespace tw::scan
