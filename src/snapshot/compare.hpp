// What changed between two snapshots: paths that appeared, disappeared,
// grew or shrank, and the change of the scanned total.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/store.hpp"

namespace tw::snapshot {

inline constexpr size_t kDiffListLength = 50;

struct DiffItem {
    std::string path;
    uint64_t before = 0;
    uint64_t after = 0;
    int64_t delta = 0;
};

struct SnapshotDiff {
    SnapshotMeta a;
    SnapshotMeta b;
    uint64_t added_count = 0;
    uint64_t removed_count = 0;
    uint64_t grown_count = 0;
    uint64_t shrunk_count = 0;
    int64_t size_delta = 0;
    std::vector<DiffItem> added;
    std::vector<DiffItem> removed;
    std::vector<DiffItem> grown;
    std::vector<DiffItem> shrunk;
    bool capped = false;
};

SnapshotDiff compare_snapshots(const Snapshot& a, const Snapshot& b);
std::string to_json(const SnapshotDiff& d);

}  // namespace tw::snapshot
