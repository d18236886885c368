// Pieces of the walker that its reference walk in the tests shares.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "result/model.hpp"
#include "scan/context.hpp"

namespace tw::scan::detail {

using result::kStopped;

// The benchmark builds a walker without the totals per file type as well,
// to measure what they cost.
#ifdef TARNWELL_BENCH_NO_TYPE_TOTALS
inline constexpr bool kTypeTotals = false;
#else
inline constexpr bool kTypeTotals = true;
#endif

using result::add_child;
using result::add_totals;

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
