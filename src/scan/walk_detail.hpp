// Pieces that the sequential and the parallel walker share.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "scan/context.hpp"

namespace tw::scan::detail {

inline constexpr const char* kStopped = "已停止";

// The benchmark builds a walker without the totals per file type as well,
// to measure what they cost.
#ifdef TARNWELL_BENCH_NO_TYPE_TOTALS
inline constexpr bool kTypeTotals = false;
#else
inline constexpr bool kTypeTotals = true;
#endif

// A finished child's totals added to its parent's.
inline void add_totals(DirNode& parent, const DirNode& child) {
    parent.size += child.size;
    parent.disk += child.disk;
    parent.files += child.files;
    parent.dirs += child.dirs + 1;
    parent.modified = std::max(parent.modified, child.modified);
}

inline void add_child(DirNode& parent, DirNode&& child) {
    add_totals(parent, child);
    parent.children.push_back(std::move(child));
}

inline bool in_skip_list(const ScanContext& ctx, std::string_view name) {
    for (const std::string& s : ctx.skip_list)
        if (s.size() == name.size() && s == name) return true;
    return false;
}

// The display path and name of an entry, and its raw path when the display
// path lost bytes (the entry's name or a folder above it is not UTF-8).
struct EntryPaths {
    std::string path;
    std::string name;
    std::string raw_path;
};

// `parent_raw` is the parent's raw path, empty when it equals `parent_path`.
EntryPaths entry_paths(std::string_view parent_path, std::string_view parent_raw, std::string_view raw_name,
                       bool valid_name);

}  // namespace tw::scan::detail
