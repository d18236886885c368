// What a page keeps of its latest result: the result as answered, the index
// of all its entries, and how it was made (for refreshing a folder of it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/state.hpp"
#include "index/index.hpp"
#include "result/records.hpp"

namespace tw::index {

struct PageEntries {
    Index index;
    result::ScanResult result;
    result::ScanOptions options;
    // The roots walked; empty for a result read from a file.
    std::vector<std::string> roots;
};

using PageEntriesHandle = std::shared_ptr<const PageEntries>;

// The page's latest, or null when it has none yet.
inline PageEntriesHandle page_entries(const bridge::AppContext& app) {
    return std::static_pointer_cast<const PageEntries>(app.entries->get());
}
inline void keep_page_entries(const bridge::AppContext& app, PageEntriesHandle entries) {
    app.entries->set(std::move(entries));
}
// Drops the page's entries (a result without an index replaced them).
inline void forget_page_entries(const bridge::AppContext& app) { app.entries->set(nullptr); }

}  // namespace tw::index
