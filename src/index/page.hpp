// What a page keeps of its latest result: the result as answered, the index
// of all its entries, and how it was made (for refreshing a folder of it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "bridge/args.hpp"
#include "bridge/state.hpp"
#include "index/index.hpp"
#include "index/queries.hpp"
#include "json/reader.hpp"
#include "result/records.hpp"
#include "result/records_json.hpp"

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

// The page's latest result read by `read` as if the page had sent it (a
// page that holds only part of its tree sends none): its text goes into
// `text` and `doc`, which the views that `read` keeps point into.
template <class Read>
auto read_page_result(const bridge::AppContext& app, json::Document& doc, std::string& text, Read&& read)
    -> decltype(read(std::declval<json::od::value>())) {
    const PageEntriesHandle kept = page_entries(app);
    if (!kept) return fail(kNoIndex);
    text = result::to_json(kept->result);
    if (auto opened = json::open_document(doc, text); !opened) return std::move(opened).take_error();
    auto root = json::root_value(doc);
    if (!root) return std::move(root).take_error();
    return read(*root);
}

// The "result" argument of an export or a snapshot, read by `read`: the
// result the page sent, or, for "latest", the page's latest result, which
// the backend keeps whole (a page that holds only part of its tree asks so).
template <class Read>
auto read_result_argument(bridge::Args& args, const bridge::AppContext& app, json::Document& doc,
                          std::string& text, Read&& read) -> decltype(read(std::declval<json::od::value>())) {
    if (args.peek_string("result") == std::optional<std::string>("latest"))
        return read_page_result(app, doc, text, read);
    return args.required<result::ScanResult>("result", read);
}

}  // namespace tw::index
