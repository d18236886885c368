// The duplicate finder: candidates that share a size are hashed with
// SHA-256; equal digests form a group.
#pragma once

#include <string>
#include <vector>

#include "scan/context.hpp"

namespace tw::scan {

constexpr uint64_t kLargeFileLimit = 524'288'000;  // 500 MiB: larger files are not hashed
constexpr size_t kHashBuffer = 1 << 20;

// Never fails: files that cannot be read are passed over. Adds to
// ctx.skipped_large, and files whose content is not on this machine (which
// are never read) to ctx.skipped_remote. Stops early (unsorted) when a stop is requested.
std::vector<DupGroup> find_duplicates(ScanContext& ctx);

}  // namespace tw::scan
