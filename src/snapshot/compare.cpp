/*
 * Compares two snapshots by path. Each is indexed as path to size; paths only in b are added,
 * paths only in a are removed, and paths in both with different sizes are grown or shrunk. Each
 * list is ordered by the size of its change and cut to kDiffListLength while its full count is
 * kept. size_delta compares the two snapshots' meta sizes.
 */
#include "snapshot/compare.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "json/record.hpp"

namespace tw::snapshot {
namespace {

// Path → size; of a path listed twice, the later entry wins.
std::unordered_map<std::string_view, uint64_t> size_by_path(const Snapshot& s) {
    // Keys view the snapshot's own path strings, so the map is usable only while s is alive.
    std::unordered_map<std::string_view, uint64_t> map;
    map.reserve(s.entries.size());
    for (const SnapshotEntry& e : s.entries) map[e.path] = e.size;
    return map;
}

// Subtracts in unsigned arithmetic and reinterprets the result as signed: after 3 and before 5
// give 2^64 - 2, which casts to -2.
int64_t wrapping_difference(uint64_t after, uint64_t before) { return static_cast<int64_t>(after - before); }

// Negates in unsigned arithmetic, so the most negative int64 still gives its magnitude, 2^63,
// without signed overflow.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Largest change first (stable), cut to the list length; the full count is
// returned.
uint64_t finish(std::vector<DiffItem>& items) {
    // Equal changes keep the order they were pushed in, which is the hash map's iteration order.
    std::stable_sort(items.begin(), items.end(), [](const DiffItem& x, const DiffItem& y) {
        return magnitude(x.delta) > magnitude(y.delta);
    });
    const uint64_t count = items.size();
    // For example, 120 added paths give added_count 120 and a list of the 50 largest changes.
    if (items.size() > kDiffListLength) items.resize(kDiffListLength);
    return count;
}

// clang-format off
constexpr auto kDiffItem = json::record<DiffItem>(
    "struct DiffItem",
    json::field("path", &DiffItem::path),
    json::field("before", &DiffItem::before),
    json::field("after", &DiffItem::after),
    json::field("delta", &DiffItem::delta));

constexpr auto kDiff = json::record<SnapshotDiff>(
    "struct SnapshotDiff",
    json::field("a", &SnapshotDiff::a, kSnapshotMetaRecord),
    json::field("b", &SnapshotDiff::b, kSnapshotMetaRecord),
    json::field("added_count", &SnapshotDiff::added_count),
    json::field("removed_count", &SnapshotDiff::removed_count),
    json::field("grown_count", &SnapshotDiff::grown_count),
    json::field("shrunk_count", &SnapshotDiff::shrunk_count),
    json::field("size_delta", &SnapshotDiff::size_delta),
    json::field("added", &SnapshotDiff::added, json::array_of(kDiffItem)),
    json::field("removed", &SnapshotDiff::removed, json::array_of(kDiffItem)),
    json::field("grown", &SnapshotDiff::grown, json::array_of(kDiffItem)),
    json::field("shrunk", &SnapshotDiff::shrunk, json::array_of(kDiffItem)),
    json::field("capped", &SnapshotDiff::capped));
// clang-format on

}  // namespace

SnapshotDiff compare_snapshots(const Snapshot& a, const Snapshot& b) {
    SnapshotDiff d;
    d.a = a.meta;
    d.b = b.meta;
    const auto in_a = size_by_path(a);
    const auto in_b = size_by_path(b);
    for (const auto& [path, after] : in_b) {
        const auto it = in_a.find(path);
        if (it == in_a.end()) {
            d.added.push_back({std::string(path), 0, after, wrapping_difference(after, 0)});
            continue;
        }
        const uint64_t before = it->second;
        // Equal sizes go into neither list.
        if (after > before)
            d.grown.push_back({std::string(path), before, after, wrapping_difference(after, before)});
        if (after < before)
            d.shrunk.push_back({std::string(path), before, after, wrapping_difference(after, before)});
    }
    for (const auto& [path, before] : in_a)
        if (!in_b.count(path))
            d.removed.push_back({std::string(path), before, 0, wrapping_difference(0, before)});
    d.added_count = finish(d.added);
    d.removed_count = finish(d.removed);
    d.grown_count = finish(d.grown);
    d.shrunk_count = finish(d.shrunk);
    // An entry list at kMaxEntries may have been cut when it was saved, so a path missing from one
    // side may only have fallen below the cut.
    d.capped = a.entries.size() >= kMaxEntries || b.entries.size() >= kMaxEntries;
    d.size_delta = wrapping_difference(b.meta.size, a.meta.size);
    return d;
}

std::string to_json(const SnapshotDiff& d) { return json::to_text(d, kDiff); }

}  // namespace tw::snapshot
