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
    // Child lists are taken out of their nodes and released one by one;
    // a node whose list is gone returns from here at once.
    std::vector<std::vector<DirNode>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        std::vector<DirNode> list = std::move(pending.back());
        pending.pop_back();
        for (DirNode& child : list)
            if (!child.children.empty()) pending.push_back(std::move(child.children));
    }
}

}  // namespace tw::scan
