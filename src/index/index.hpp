// The index of a result: every entry, folders and files, in fixed-size rows
// with the names in one arena. Each folder's entries lie side by side,
// largest first (equal sizes in the order they were met), so that a page of
// a folder's listing is a slice. Built once by a Builder and read from any
// number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "result/model.hpp"

namespace tw::index {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Row {
    uint64_t size = 0;
    uint64_t disk = 0;
    uint64_t modified = 0;  // as the result counts it (milliseconds)
    uint32_t name_at = 0;   // in Index::names
    uint32_t parent = kNone;
    uint32_t folder = kNone;  // its record in Index::folders; kNone: a file
    uint16_t name_length = 0;
    uint16_t flags = 0;
};
static_assert(sizeof(Row) == 40);

// Row::flags
inline constexpr uint16_t kOwnPath = 1;      // its path is in Index::own_paths, not joined to its parent's
inline constexpr uint16_t kGivenTotals = 2;  // a folder whose totals were given, not added up

struct Folder {
    uint32_t first = 0;  // its entries: rows [first, first + count)
    uint32_t count = 0;
    uint32_t items = 0;      // entries below it, at any depth
    uint32_t error = kNone;  // in Index::errors
};

struct Index {
    std::vector<Row> rows;  // row 0 is the root
    std::vector<Folder> folders;
    std::string names;
    std::vector<std::string> errors;
    // Rows whose paths are not their parent's joined with their name (the
    // roots), by row.
    std::vector<std::pair<uint32_t, std::string>> own_paths;
    // Whether the files are rows of their own; a result read back without
    // them (Tarnwell's own scan files) has folders only.
    bool has_files = true;
};

inline bool is_folder(const Row& r) { return r.folder != kNone; }
inline std::string_view name_of(const Index& x, const Row& r) {
    return std::string_view(x.names).substr(r.name_at, r.name_length);
}
// The entries directly in a folder row (none for a file).
inline std::pair<uint32_t, uint32_t> child_range(const Index& x, uint32_t row) {
    const Row& r = x.rows[row];
    if (!is_folder(r)) return {0, 0};
    const Folder& f = x.folders[r.folder];
    return {f.first, f.first + f.count};
}
inline uint32_t items_of(const Index& x, const Row& r) {
    return is_folder(r) ? x.folders[r.folder].items : 0;
}
const std::string* error_of(const Index& x, const Row& r);

// The row's path as the result spells it.
std::string path_of(const Index& x, uint32_t row);
// The row with that path, or kNone.
uint32_t find_path(const Index& x, std::string_view path);
// Memory the index holds, in bytes.
uint64_t bytes_of(const Index& x);

// Collects entries in any order, each under its parent's row number, and
// lays them out at the end. A folder's totals are the sums of its entries
// unless given.
class Builder {
public:
    uint32_t add_folder(uint32_t parent, std::string_view name, std::string_view own_path = {});
    uint32_t add_file(uint32_t parent, std::string_view name, const result::FileFacts& facts);
    void set_error(uint32_t folder, std::string_view text);
    // For folders whose files are not entries of their own.
    void set_totals(uint32_t folder, uint64_t size, uint64_t disk, uint64_t modified, uint64_t items);
    // Fails when the entries or their names go beyond the index's bounds.
    Result<Index> finish();
    // The builder as the sink that scanners and importers feed.
    result::EntrySink sink();
    size_t entries() const { return x_.rows.size(); }
    // Room for this many more entries and name bytes, and folders among them.
    void reserve(size_t entries, size_t name_bytes, size_t folders = 0);

private:
    uint32_t add(uint32_t parent, std::string_view name, bool folder);

    Index x_;
    bool too_big_ = false;
};

// The index of a folder alone (a root that could not be read), with its
// error.
Result<Index> lone_folder(std::string_view name, std::string_view path, std::string_view error);

// The indexes of several roots under one folder of their own, named `name`
// with the path `path`: its entries are the roots, largest first, equal
// sizes in the order given.
Result<Index> join_roots(std::vector<Index> roots, std::string_view name, std::string_view path);

// The index of a result whose files are not known one by one (Tarnwell's
// own scan files): its folders with their totals.
Result<Index> index_of_tree(const result::DirNode& tree);

}  // namespace tw::index
