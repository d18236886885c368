// The directory walker: one directory and everything below it, depth first,
// into a DirNode with all totals, feeding the scan's context as it goes.
#pragma once

#include <string>
#include <string_view>

#include "scan/context.hpp"

namespace tw::scan {

// Never fails: listing failures end up in node errors and ctx.errors.
// Lists folders with ctx.threads threads; the result does not depend on
// their number or timing.
DirNode walk_dir(const std::string& path, ScanContext& ctx);

// The walk by a pool of `threads` threads (one included: then the calling
// thread alone): each folder is listed whole by one of them; the tree,
// totals, orders, largest files and candidates are those of a depth-first
// walk that meets the entries in listing order, whatever the number of
// threads. A stop marks every folder not finished.
// At most `held_open` folders stay open for their subfolders to be opened
// from; the others are reached again from an open ancestor or the root.
inline constexpr size_t kHeldOpenFolders = 128;
DirNode walk_dir_parallel(const std::string& path, ScanContext& ctx, unsigned threads,
                          size_t held_open = kHeldOpenFolders);

}  // namespace tw::scan
