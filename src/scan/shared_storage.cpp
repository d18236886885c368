/*
 * Decides which copies in a group of identical files share storage, by comparing each copy's
 * extent list with those of earlier copies.
 */
#include "scan/shared_storage.hpp"

#include <algorithm>

namespace tw::scan {
namespace {

bool all_shared(const std::vector<platform::Extent>& extents) {
    // An empty extent list counts as not shared, so a copy whose extents are unknown keeps itself
    // as its owner.
    return !extents.empty() &&
           std::all_of(extents.begin(), extents.end(), [](const platform::Extent& e) { return e.shared; });
}

}  // namespace

std::vector<size_t> storage_owners(const std::vector<std::vector<platform::Extent>>& copies) {
    std::vector<size_t> owners(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        owners[i] = i;
        if (!all_shared(copies[i])) continue;
        // Groups are small: each copy is compared with the owners before it.
        for (size_t j = 0; j < i; ++j) {
            // Only copies that own themselves are compared, so every copy points at the first of
            // its kind; three copies with the same shared extents give owners 0, 0, 0.
            if (owners[j] == j && copies[j] == copies[i]) {
                owners[i] = j;
                break;
            }
        }
    }
    return owners;
}

uint64_t copies_sharing_storage(const std::vector<std::vector<platform::Extent>>& copies) {
    const std::vector<size_t> owners = storage_owners(copies);
    uint64_t shared = 0;
    // Counts copies whose owner is another copy; owners 0, 0, 0 give 2.
    for (size_t i = 0; i < owners.size(); ++i) shared += owners[i] != i ? 1 : 0;
    return shared;
}

}  // namespace tw::scan
