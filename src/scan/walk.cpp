/*
 * Builds an entry's display and raw paths for the walker, and starts the parallel walk.
 */
#include "scan/walk.hpp"

#include <algorithm>

#include "platform/paths.hpp"
#include "scan/walk_detail.hpp"

namespace tw::scan {

namespace detail {

EntryPaths entry_paths(std::string_view parent_path, std::string_view parent_raw, std::string_view raw_name,
                       bool valid_name) {
    EntryPaths p;
    if (valid_name) {
        p.name.assign(raw_name);
    } else {
        platform::append_name_text(p.name, raw_name);
    }
    platform::join_path(p.path, parent_path, p.name);
    // A raw path is kept only when this name or a folder above it lost bytes; otherwise it stays
    // empty.
    if (!valid_name || !parent_raw.empty())
        platform::join_path(p.raw_path, parent_raw.empty() ? parent_path : parent_raw, raw_name);
    return p;
}

}  // namespace detail

DirNode walk_dir(const std::string& path, ScanContext& ctx) {
    // A thread count of zero becomes one.
    return walk_dir_parallel(path, ctx, std::max(1u, ctx.threads));
}

}  // namespace tw::scan
