/*
 * Carries out the index commands over the calling page's latest entries. Each command binds all
 * its arguments first, through Args and optional_or, and only then takes the entries from the
 * context. It fails with kNoIndex when the page has none; otherwise it hands a request to the
 * query functions and answers their JSON text. Argument errors are therefore reported before a
 * missing index. All of these commands run as tasks and answer from a worker thread.
 */
#include "index/commands.hpp"

#include "bridge/args.hpp"
#include "index/limits.hpp"
#include "index/page.hpp"
#include "index/queries.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "result/tree_stream.hpp"

namespace tw::index {
namespace {

using bridge::AppContext;
using bridge::Args;

// An empty handle fails with kNoIndex.
Result<PageEntriesHandle> current(const AppContext& app) {
    PageEntriesHandle entries = page_entries(app);
    if (!entries) return fail(kNoIndex);
    return entries;
}

template <class T, class Read>
Result<T> optional_or(Args& args, std::string_view key, T fallback, Read&& read) {
    auto v = args.optional<T>(key, std::forward<Read>(read));
    if (!v) return std::move(v).take_error();
    return v->value_or(fallback);
}

// Only the exact lower-case words are accepted; for example, "Size" fails.
Result<SortKey> read_sort(json::od::value v) {
    auto s = json::read_string(v);
    if (!s) return std::move(s).take_error();
    if (*s == "size") return SortKey::size;
    if (*s == "name") return SortKey::name;
    if (*s == "items") return SortKey::items;
    if (*s == "modified") return SortKey::modified;
    return fail("invalid value: expected \"size\", \"name\", \"items\" or \"modified\"");
}

Result<MapKey> read_map_key(json::od::value v) {
    auto s = json::read_string(v);
    if (!s) return std::move(s).take_error();
    if (*s == "size") return MapKey::size;
    if (*s == "disk") return MapKey::disk;
    return fail("invalid value: expected \"size\" or \"disk\"");
}

Result<std::string> list_command(Args& args, const AppContext& app) {
    ListRequest q;
    auto path = args.path("path");
    if (!path) return std::move(path).take_error();
    q.path = std::move(*path);
    auto sort = optional_or(args, "sort", SortKey::size, read_sort);
    if (!sort) return std::move(sort).take_error();
    q.sort = *sort;
    // Names go from A by default, everything else from the largest.
    auto descending = optional_or(args, "descending", q.sort != SortKey::name, json::read_bool);
    if (!descending) return std::move(descending).take_error();
    q.descending = *descending;
    // offset and limit default to 0 and kDefaultListLimit when they are absent or null.
    auto offset = optional_or<uint64_t>(args, "offset", 0, json::read_u64);
    if (!offset) return std::move(offset).take_error();
    q.offset = *offset;
    auto limit = optional_or<uint64_t>(args, "limit", kDefaultListLimit, json::read_u64);
    if (!limit) return std::move(limit).take_error();
    q.limit = *limit;
    auto entries = current(app);
    if (!entries) return std::move(entries).take_error();
    return list_entries((*entries)->index, q);
}

Result<std::string> search_command(Args& args, const AppContext& app) {
    SearchRequest q;
    auto pattern = args.string("pattern");
    if (!pattern) return std::move(pattern).take_error();
    q.pattern = std::move(*pattern);
    auto min_size = optional_or<uint64_t>(args, "min_size", 0, json::read_u64);
    if (!min_size) return std::move(min_size).take_error();
    q.min_size = *min_size;
    // older_than has no fallback: absent or null leaves q.older_than empty.
    auto older = args.optional<uint64_t>("older_than", json::read_u64);
    if (!older) return std::move(older).take_error();
    q.older_than = *older;
    auto limit = optional_or<uint64_t>(args, "limit", kDefaultSearchLimit, json::read_u64);
    if (!limit) return std::move(limit).take_error();
    q.limit = *limit;
    auto entries = current(app);
    if (!entries) return std::move(entries).take_error();
    return search_entries((*entries)->index, q);
}

Result<std::string> types_command(Args& args, const AppContext& app) {
    auto path = args.path("path");
    if (!path) return std::move(path).take_error();
    auto entries = current(app);
    if (!entries) return std::move(entries).take_error();
    const PageEntries& page = **entries;
    const uint32_t row = find_path(page.index, *path);
    // A path outside the result, or one that find_path cannot follow to a row, fails with
    // kNotInResultPrefix and the path.
    if (row == kNone) return fail(kNotInResultPrefix + *path);
    // The whole result's types are the result's own.
    if (row == 0) return type_totals_json(page.result.types);
    auto types = folder_types(page.index, row);
    if (!types) return std::move(types).take_error();
    return type_totals_json(*types);
}

Result<std::string> map_command(Args& args, const AppContext& app) {
    MapRequest q;
    auto path = args.path("path");
    if (!path) return std::move(path).take_error();
    q.path = std::move(*path);
    // Unlike the other numbers, min_size has no default, so a map call without it fails as a
    // missing key.
    auto min_size = args.required<uint64_t>("min_size", json::read_u64);
    if (!min_size) return std::move(min_size).take_error();
    q.min_size = *min_size;
    // max_cells defaults to kDefaultMapCells and key defaults to size.
    auto cells = optional_or<uint64_t>(args, "max_cells", kDefaultMapCells, json::read_u64);
    if (!cells) return std::move(cells).take_error();
    q.max_cells = *cells;
    auto key = optional_or(args, "key", MapKey::size, read_map_key);
    if (!key) return std::move(key).take_error();
    q.key = *key;
    auto entries = current(app);
    if (!entries) return std::move(entries).take_error();
    return map_tree((*entries)->index, q);
}

// A folder of the page's result with its subfolders in rows, sent in part
// as a scan's answer sends the whole tree: the page asks for a folder that
// the answer left closed when it goes there.
Result<std::string> folder_rows_command(Args& args, const AppContext& app) {
    auto path = args.path("path");
    if (!path) return std::move(path).take_error();
    auto entries = current(app);
    if (!entries) return std::move(entries).take_error();
    // The folder is looked up in the result's tree, not in the index, because the rows are written
    // from the tree's nodes.
    const result::DirNode* folder = result::find_dir_node((*entries)->result.tree, *path);
    if (!folder) return fail(kNotInResultPrefix + *path);
    // The unreadable folders' ways down came with the scan's answer: none
    // are looked for here (that would walk the whole folder).
    const result::OpenedFolders opened = result::folders_to_open(*folder, kPageTreeRows, 0);
    std::string out;
    json::Writer w(out, json::Style::compact);
    // The rows are written under the path the page asked for.
    result::write_packed_tree(w, *folder, &opened, *path);
    return out;
}

}  // namespace

void add_index_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    // A search or a map of a million entries takes a moment: off the
    // caller's thread.
    table.push_back({"list_entries", Runs::task, list_command});
    table.push_back({"search_entries", Runs::task, search_command});
    table.push_back({"type_totals", Runs::task, types_command});
    table.push_back({"map_tree", Runs::task, map_command});
    table.push_back({"folder_rows", Runs::task, folder_rows_command});
}

}  // namespace tw::index
