// Copies that share their storage. On file systems with reflinks (btrfs,
// XFS), a reflink copy or a snapshot's file uses the same blocks as the file
// it came from: removing it frees nothing, so such copies are no waste.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.hpp"

namespace tw::scan {

// For each copy of a group (by its extents, in the group's order), the
// first copy whose storage it shares: itself when it shares none. A copy
// shares the storage of another when every extent of both is marked shared
// and both lie in the same places; a copy whose extents are not known
// shares nothing.
std::vector<size_t> storage_owners(const std::vector<std::vector<platform::Extent>>& copies);

// The copies whose storage an earlier copy of the group already holds.
uint64_t copies_sharing_storage(const std::vector<std::vector<platform::Extent>>& copies);

}  // namespace tw::scan
