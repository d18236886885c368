/*
 * Replaces one folder of an earlier scan with a fresh walk of that folder, in both the row index
 * and the result tree. splice_folder finds the folder's row and rebuilds the index with the walked
 * rows in its place. In a copy of the old result, it then swaps in the new subtree and updates the
 * totals of the folders above it. Finally it recomputes the largest files and, when files are
 * indexed, the types, and marks duplicate groups touching the folder as stale. The old entries are
 * only read; a new Refreshed value is returned.
 */
#include "scan/refresh.hpp"

#include <algorithm>

#include "index/queries.hpp"
#include "json/writer.hpp"
#include "platform/paths.hpp"
#include "result/records_json.hpp"

namespace tw::scan {
namespace {

using index::Index;
using index::kNone;

// The path must be strictly longer than folder and start with it, so the folder itself is not
// under itself. When separator_before_name(folder) is non-empty, the next character must also be a
// separator; with folder "/a/b", the path "/a/bc" fails that check.
bool is_under(std::string_view path, std::string_view folder) {
    if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) return false;
    return !platform::separator_before_name(folder).empty()
               ? platform::path_separators().find(path[folder.size()]) != std::string_view::npos
               : true;
}

// The rows from the root down to `row`.
std::vector<uint32_t> chain_to(const Index& x, uint32_t row) {
    // Follows parent links up to kNone, then reverses the list so chain[0] is the root and the
    // last element is row.
    std::vector<uint32_t> chain;
    for (uint32_t at = row; at != kNone; at = x.rows[at].parent) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The result's node for each row of `chain` after the root, by name.
std::vector<DirNode*> nodes_along(DirNode& tree, const Index& x, const std::vector<uint32_t>& chain) {
    // Tree nodes are matched to index rows by their shown name. That name is name if set, else
    // path when path_joined is set, else the last component of path. An empty result means a step
    // was not found.
    std::vector<DirNode*> nodes{&tree};
    for (size_t i = 1; i < chain.size(); ++i) {
        const std::string_view name = index::name_of(x, x.rows[chain[i]]);
        DirNode* found = nullptr;
        for (DirNode& c : nodes.back()->children) {
            const std::string shown = !c.name.empty() ? c.name
                                      : c.path_joined ? c.path
                                                      : platform::last_component(c.path);
            if (shown == name) {
                found = &c;
                break;
            }
        }
        if (!found) return {};
        nodes.push_back(found);
    }
    return nodes;
}

// Counts the nodes with an error in the subtree, top included, using a stack instead of recursion.
uint64_t errors_below(const DirNode& top) {
    uint64_t n = 0;
    std::vector<const DirNode*> stack{&top};
    while (!stack.empty()) {
        const DirNode* d = stack.back();
        stack.pop_back();
        if (d->error) n += 1;
        for (const DirNode& c : d->children) stack.push_back(&c);
    }
    return n;
}

// The index with `walked` in place of the folder at `row`.
Result<Index> spliced_index(const Index& old, uint32_t row, const Index& walked,
                            const std::vector<uint32_t>& chain) {
    index::Builder b;
    b.reserve(old.rows.size() + walked.rows.size(), old.names.size() + walked.names.size());
    std::vector<uint32_t> placed(old.rows.size(), kNone);
    // Signed difference between the walked folder and its old row; an old size of 100 and a new
    // one of 70 give -30.
    const int64_t size_change =
        static_cast<int64_t>(walked.rows[0].size) - static_cast<int64_t>(old.rows[row].size);
    const int64_t disk_change =
        static_cast<int64_t>(walked.rows[0].disk) - static_cast<int64_t>(old.rows[row].disk);
    const int64_t items_change = static_cast<int64_t>(index::items_of(walked, walked.rows[0])) -
                                 static_cast<int64_t>(index::items_of(old, old.rows[row]));
    auto copy_row = [&](const Index& from, uint32_t r, uint32_t parent, std::string_view own_path) {
        const index::Row& src = from.rows[r];
        const std::string_view name = index::name_of(from, src);
        if (!index::is_folder(src)) return b.add_file(parent, name, {src.size, src.disk, src.modified});
        const uint32_t made = b.add_folder(parent, name, own_path);
        if (const std::string* e = index::error_of(from, src)) b.set_error(made, *e);
        return made;
    };
    // Rows lie from the root down: parents are placed before what they hold.
    for (uint32_t r = 0; r < old.rows.size(); ++r) {
        const index::Row& src = old.rows[r];
        const uint32_t parent = src.parent == kNone ? kNone : placed[src.parent];
        if (src.parent != kNone && parent == kNone) continue;  // below the folder walked again
        const std::string own = (src.flags & index::kOwnPath) ? index::path_of(old, r) : std::string();
        // The replaced folder keeps its old name and own path but takes the walked root's error.
        // Walked rows from 1 on are copied with their parents remapped through walked_placed,
        // which requires parents to come before children there too.
        if (r == row) {
            // Its entries come from the new walk.
            const uint32_t made = b.add_folder(parent, index::name_of(old, src), own);
            std::vector<uint32_t> walked_placed(walked.rows.size(), kNone);
            walked_placed[0] = made;
            if (const std::string* e = index::error_of(walked, walked.rows[0])) b.set_error(made, *e);
            for (uint32_t w = 1; w < walked.rows.size(); ++w)
                walked_placed[w] = copy_row(walked, w, walked_placed[walked.rows[w].parent], {});
            continue;  // placed[row] stays kNone: the old entries below are left out
        }
        placed[r] = copy_row(old, r, parent, own);
        // chain includes row, but row has already taken the continue above, so only strict
        // ancestors are adjusted. An ancestor with size 500 and a size_change of -30 is given 470;
        // its modified becomes the later of its own and the walked folder's.
        if (src.flags & index::kGivenTotals) {
            // Totals not added up from entries: the ancestors take the change.
            const bool ancestor = std::find(chain.begin(), chain.end(), r) != chain.end();
            auto moved = [&](uint64_t v, int64_t d) {
                return ancestor ? static_cast<uint64_t>(static_cast<int64_t>(v) + d) : v;
            };
            b.set_totals(placed[r], moved(src.size, size_change), moved(src.disk, disk_change),
                         ancestor ? std::max(src.modified, walked.rows[0].modified) : src.modified,
                         moved(index::items_of(old, src), items_change));
        }
    }
    auto built = b.finish();
    // has_files is carried over from the old index.
    if (built) built->has_files = old.has_files;
    return built;
}

// The `top_n` largest files of an index with all its files.
std::vector<FileEntry> largest_of(const Index& x, uint64_t top_n) {
    // Sorts by size, largest first, with ties in row order, and keeps min(top_n, file count)
    // entries: top_n 10 with 3 files keeps 3.
    std::vector<uint32_t> files;
    for (uint32_t r = 0; r < x.rows.size(); ++r)
        if (!index::is_folder(x.rows[r])) files.push_back(r);
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(top_n, files.size()));
    std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(kept), files.end(),
                      [&](uint32_t a, uint32_t b) {
                          return x.rows[a].size != x.rows[b].size ? x.rows[a].size > x.rows[b].size : a < b;
                      });
    std::vector<FileEntry> out;
    for (size_t i = 0; i < kept; ++i) {
        const index::Row& r = x.rows[files[i]];
        out.push_back(FileEntry{index::path_of(x, files[i]), std::string(index::name_of(x, r)), r.size,
                                r.modified, r.disk});
    }
    return out;
}

}  // namespace

Result<Refreshed> splice_folder(const index::PageEntries& old, const std::string& path, ScanResult walked,
                                const Index& walked_index) {
    const Index& x = old.index;
    const uint32_t row = index::find_path(x, path);
    if (row == kNone || !index::is_folder(x.rows[row]))
        return fail(std::string(index::kNotInResultPrefix) + path);
    // The combined root of a multi-path scan cannot be refreshed on its own.
    if (x.rows[row].flags & index::kOwnPath && row == 0 && old.result.tree.path == result::kMultiRoot)
        return fail("多路径汇总不能单独刷新");
    const std::vector<uint32_t> chain = chain_to(x, row);

    Refreshed out;
    auto spliced = spliced_index(x, row, walked_index, chain);
    if (!spliced) return std::move(spliced).take_error();
    out.entries.index = std::move(*spliced);
    out.entries.options = old.options;
    out.entries.roots = old.roots;

    // A copy, because old is read only and the new entries must stand alone.
    ScanResult r = old.result;
    std::vector<DirNode*> nodes = nodes_along(r.tree, x, chain);
    if (nodes.empty()) return fail(std::string(index::kNotInResultPrefix) + path);
    DirNode& target = *nodes.back();
    // The differences are taken before target is overwritten below.
    const int64_t files_change = static_cast<int64_t>(walked.tree.files) - static_cast<int64_t>(target.files);
    const int64_t dirs_change = static_cast<int64_t>(walked.tree.dirs) - static_cast<int64_t>(target.dirs);
    const int64_t errors_change =
        static_cast<int64_t>(walked.errors) - static_cast<int64_t>(errors_below(target));
    // The walked tree keeps target's path, name and path_joined, so it is shown and matched by
    // name as before.
    DirNode fresh = std::move(walked.tree);
    fresh.path = target.path;
    fresh.name = target.name;
    fresh.path_joined = target.path_joined;
    target = std::move(fresh);
    // The ancestors' totals are the new index's.
    const Index& nx = out.entries.index;
    // Rows are renumbered in the spliced index, so the folder's chain is looked up again there.
    const uint32_t new_row = index::find_path(nx, path);
    const std::vector<uint32_t> new_chain = chain_to(nx, new_row);
    // nodes ends with target, which i + 1 < nodes.size() leaves out. Ancestors take size, disk and
    // modified from the new index rows, while files and dirs are shifted by the differences.
    for (size_t i = 0; i + 1 < nodes.size() && i < new_chain.size(); ++i) {
        DirNode& n = *nodes[i];
        const index::Row& ir = nx.rows[new_chain[i]];
        n.size = ir.size;
        n.disk = ir.disk;
        n.modified = ir.modified;
        n.files = static_cast<uint64_t>(static_cast<int64_t>(n.files) + files_change);
        n.dirs = static_cast<uint64_t>(static_cast<int64_t>(n.dirs) + dirs_change);
    }
    // Each folder's subfolders stay largest first; from the bottom up, as
    // sorting moves the nodes below.
    for (size_t i = nodes.size() - 1; i-- > 0;) result::sort_children(nodes[i]->children);
    r.files = static_cast<uint64_t>(static_cast<int64_t>(r.files) + files_change);
    r.dirs = static_cast<uint64_t>(static_cast<int64_t>(r.dirs) + dirs_change);
    r.errors = static_cast<uint64_t>(static_cast<int64_t>(r.errors) + errors_change);
    r.cancelled = r.cancelled || walked.cancelled;

    // With every file indexed, the largest files and the types are recomputed from the new index.
    if (nx.has_files) {
        r.top_files = largest_of(nx, old.options.top_n);
        auto types = index::folder_types(nx, 0);
        if (types) r.types = std::move(*types);
    } else {
        // Without single files, the largest elsewhere stay as they were.
        std::vector<FileEntry> kept;
        for (FileEntry& f : r.top_files)
            if (!is_under(f.path, path)) kept.push_back(std::move(f));
        for (FileEntry& f : walked.top_files) kept.push_back(std::move(f));
        // A stable sort keeps equal sizes in merge order, old entries outside the folder before
        // walked ones; the list is then cut to top_n.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const FileEntry& a, const FileEntry& b) { return a.size > b.size; });
        if (kept.size() > old.options.top_n) kept.resize(static_cast<size_t>(old.options.top_n));
        r.top_files = std::move(kept);
    }
    // A group becomes stale when any of its paths lies under the refreshed folder; a stale mark is
    // never cleared here.
    for (DupGroup& g : r.duplicates)
        g.stale = g.stale || std::any_of(g.paths.begin(), g.paths.end(),
                                         [&](const std::string& p) { return is_under(p, path); });
    r.refreshed = path;
    out.entries.result = std::move(r);
    return out;
}

}  // namespace tw::scan
