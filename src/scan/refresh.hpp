// A folder of the page's result walked again: its new totals spliced into
// the result and the index up to the root, the largest files and the types
// recounted, the duplicate groups with files in it marked stale and the
// folder named in `refreshed`.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "index/page.hpp"
#include "scan/records.hpp"

namespace tw::scan {

struct Refreshed {
    index::PageEntries entries;
};

// `walked` is the folder's new walk, `walked_index` its entries. Fails when
// the folder is not a folder of `old`'s result.
Result<Refreshed> splice_folder(const index::PageEntries& old, const std::string& path, ScanResult walked,
                                const index::Index& walked_index);

}  // namespace tw::scan
