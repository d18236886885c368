/*
 * Stores a result's entries as flat rows, and builds, joins and searches them. Each row holds its
 * parent and a slice of one shared names string; a folder row also holds an index into folders,
 * giving its children's range, item count and error. Builder collects rows in the order a walk
 * yields them. finish then sums totals from the bottom, sorts each folder's children by size and
 * renumbers the rows so every folder's children sit together, with folders in breadth-first order.
 * path_of and find_path convert between rows and paths through own_paths, which is kept sorted by
 * row.
 */
#include "index/index.hpp"

#include <algorithm>

#include "index/limits.hpp"
#include "index/shares.hpp"
#include "platform/paths.hpp"

namespace tw::index {

const std::string* error_of(const Index& x, const Row& r) {
    // Files have no folder entry and so no error; kNone marks a folder without one.
    if (!is_folder(r)) return nullptr;
    const uint32_t e = x.folders[r.folder].error;
    return e == kNone ? nullptr : &x.errors[e];
}

namespace {

const std::string* own_path(const Index& x, uint32_t row) {
    // This is a binary search, so own_paths must be sorted by row; finish and join_roots sort it.
    const auto it = std::lower_bound(x.own_paths.begin(), x.own_paths.end(), row,
                                     [](const auto& p, uint32_t r) { return p.first < r; });
    return it != x.own_paths.end() && it->first == row ? &it->second : nullptr;
}

bool is_separator(char c) { return platform::path_separators().find(c) != std::string_view::npos; }

}  // namespace

// Climbs to the nearest row with its own path, then appends the names back down, each after the
// separator that separator_before_name picks for the path so far. Example: for row b under a under
// a root with own path P, the chain is [b, a] and the result is P, a and b joined.
std::string path_of(const Index& x, uint32_t row) {
    std::vector<uint32_t> chain;
    uint32_t at = row;
    while (at != kNone && !(x.rows[at].flags & kOwnPath)) {
        chain.push_back(at);
        at = x.rows[at].parent;
    }
    std::string path;
    // With no ancestor that has its own path, the names are joined onto an empty path.
    if (at != kNone)
        if (const std::string* own = own_path(x, at)) path = *own;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path.append(platform::separator_before_name(path));
        path.append(name_of(x, x.rows[*it]));
    }
    return path;
}

uint32_t find_path(const Index& x, std::string_view path) {
    // The root (or root of several) whose path is the longest prefix.
    uint32_t best = kNone;
    size_t best_length = 0;
    for (const auto& [row, own] : x.own_paths) {
        if (path.substr(0, own.size()) != own) continue;
        // The own path must end at a name boundary. With / as a separator, own "/data" matches
        // "/data" and "/data/x" but not "/database". An own path that itself ends in a separator
        // matches any path it prefixes.
        const bool whole = path.size() == own.size() || is_separator(path[own.size()]) ||
                           (!own.empty() && is_separator(own.back()));
        // The longest match wins; among matches of equal length, the first in own_paths is kept.
        if (whole && (best == kNone || own.size() > best_length)) {
            best = row;
            best_length = own.size();
        }
    }
    if (best == kNone) return kNone;
    std::string_view rest = path.substr(best_length);
    uint32_t at = best;
    while (!rest.empty()) {
        while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) break;
        size_t end = 0;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end);
        const auto [first, last] = child_range(x, at);
        uint32_t found = kNone;
        // This is a linear scan of the folder's children, and the first child with that name wins.
        // Children with their own path are passed over, because their paths are matched through
        // own_paths above.
        for (uint32_t c = first; c < last; ++c)
            if (name_of(x, x.rows[c]) == name && !(x.rows[c].flags & kOwnPath)) {
                found = c;
                break;
            }
        if (found == kNone) return kNone;
        at = found;
    }
    return at;
}

uint64_t bytes_of(const Index& x) {
    // An estimate from capacities: the vectors' reserved slots and each string's buffer, plus the
    // string objects in errors and the own_paths pairs.
    uint64_t n = x.rows.capacity() * sizeof(Row) + x.folders.capacity() * sizeof(Folder) + x.names.capacity();
    for (const std::string& e : x.errors) n += sizeof(std::string) + e.capacity();
    for (const auto& p : x.own_paths) n += sizeof(p) + p.second.capacity();
    return n;
}

// ---- Builder

void Builder::reserve(size_t entries, size_t name_bytes, size_t folders) {
    // Hints are clamped to the index's limits, so a wrong count cannot reserve more than add would
    // store; folders never outnumber entries.
    entries = std::min<uint64_t>(entries, kMaxEntries);
    folders = std::min(folders, entries);
    name_bytes = std::min<uint64_t>(name_bytes, kMaxNameBytes);
    x_.rows.reserve(x_.rows.size() + entries);
    x_.folders.reserve(x_.folders.size() + folders);
    x_.names.reserve(x_.names.size() + name_bytes);
}

uint32_t Builder::add(uint32_t parent, std::string_view name, bool folder) {
    // Past either limit the entry is dropped and too_big_ is set, which makes finish fail. A later
    // child of the dropped folder then gets parent kNone and is refused as well.
    if (x_.rows.size() >= kMaxEntries || x_.names.size() + name.size() > kMaxNameBytes) {
        too_big_ = true;
        return kNone;
    }
    // Names longer than kMaxNameLength bytes are cut to that length before being stored.
    name = name.substr(0, kMaxNameLength);
    Row r;
    // name_at is an offset into names in the order they were added; finish rewrites it once the
    // names are reordered.
    r.name_at = static_cast<uint32_t>(x_.names.size());
    r.name_length = static_cast<uint16_t>(name.size());
    r.parent = parent;
    x_.names.append(name);
    if (folder) {
        r.folder = static_cast<uint32_t>(x_.folders.size());
        x_.folders.emplace_back();
    }
    x_.rows.push_back(r);
    return static_cast<uint32_t>(x_.rows.size() - 1);
}

uint32_t Builder::add_folder(uint32_t parent, std::string_view name, std::string_view own_path) {
    if (parent == kNone && !x_.rows.empty()) {
        too_big_ = true;  // a second root: not an index of one result
        return kNone;
    }
    const uint32_t row = add(parent, name, true);
    if (row == kNone) return kNone;
    // The root always records its own path, empty or not; other folders record one only when given
    // one.
    if (parent == kNone || !own_path.empty()) {
        x_.rows[row].flags |= kOwnPath;
        x_.own_paths.emplace_back(row, std::string(own_path));
    }
    return row;
}

uint32_t Builder::add_file(uint32_t parent, std::string_view name, const result::FileFacts& facts) {
    // A file needs a folder above it; with parent kNone it is dropped without marking the builder.
    if (parent == kNone) return kNone;
    const uint32_t row = add(parent, name, false);
    if (row == kNone) return kNone;
    Row& r = x_.rows[row];
    r.size = facts.size;
    r.disk = facts.disk;
    r.modified = facts.modified;
    return row;
}

void Builder::set_error(uint32_t folder, std::string_view text) {
    if (folder == kNone) return;
    Folder& f = x_.folders[x_.rows[folder].folder];
    // A second error for the same folder replaces the first text in place.
    if (f.error == kNone) {
        f.error = static_cast<uint32_t>(x_.errors.size());
        x_.errors.emplace_back(text);
    } else {
        x_.errors[f.error] = std::string(text);
    }
}

void Builder::set_totals(uint32_t folder, uint64_t size, uint64_t disk, uint64_t modified, uint64_t items) {
    if (folder == kNone) return;
    Row& r = x_.rows[folder];
    r.size = size;
    r.disk = disk;
    r.modified = modified;
    // kGivenTotals makes finish keep these numbers instead of summing the children.
    r.flags |= kGivenTotals;
    x_.folders[r.folder].items = static_cast<uint32_t>(std::min<uint64_t>(items, kMaxEntries));
}

result::EntrySink Builder::sink() {
    result::EntrySink s;
    s.folder = [this](uint32_t parent, std::string_view name, std::string_view path) {
        return add_folder(parent, name, path);
    };
    s.file = [this](uint32_t parent, std::string_view name, const result::FileFacts& f) {
        add_file(parent, name, f);
    };
    s.folder_error = [this](uint32_t folder, std::string_view text) { set_error(folder, text); };
    s.expect = [this](uint64_t entries, uint64_t folders, uint64_t name_bytes) {
        reserve(entries, name_bytes, folders);
    };
    return s;
}

Result<Index> Builder::finish() {
    // Any dropped entry fails the whole index.
    if (too_big_) return fail("结果过大，无法建立索引");
    Index& x = x_;
    const auto n = static_cast<uint32_t>(x.rows.size());
    const auto nf = static_cast<uint32_t>(x.folders.size());
    if (n == 0) return fail("结果为空");

    // Each folder's entries, in the order they were added.
    std::vector<uint32_t> start(nf + 1, 0);
    // This is a counting sort of rows by parent folder; row 0 is the root, the only row without a
    // parent. After the prefix sums, start[f] is folder f's first slot in kids and start[f + 1] is
    // its end. Example: a root with 3 entries and folder 1 with 2 entries gives start [0, 3, 5].
    for (uint32_t i = 1; i < n; ++i) start[x.rows[x.rows[i].parent].folder + 1] += 1;
    for (uint32_t f = 0; f < nf; ++f) start[f + 1] += start[f];
    std::vector<uint32_t> kids(n > 0 ? n - 1 : 0);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        // Rows are filled in increasing order, so each folder's run holds its entries in the order
        // they were added.
        for (uint32_t i = 1; i < n; ++i) kids[fill[x.rows[x.rows[i].parent].folder]++] = i;
    }

    // Folders from the root down; added up the other way.
    std::vector<uint32_t> order{0};
    // Breadth-first: order grows while it is read, so every folder reachable from the root is
    // listed after its parent.
    for (size_t at = 0; at < order.size(); ++at) {
        const uint32_t f = x.rows[order[at]].folder;
        for (uint32_t k = start[f]; k < start[f + 1]; ++k)
            if (is_folder(x.rows[kids[k]])) order.push_back(kids[k]);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Row& r = x.rows[*it];
        Folder& folder = x.folders[r.folder];
        // Totals given by set_totals, as index_of_tree gives them, are kept unchanged.
        if (r.flags & kGivenTotals) continue;
        uint64_t items = 0;
        for (uint32_t k = start[r.folder]; k < start[r.folder + 1]; ++k) {
            const Row& c = x.rows[kids[k]];
            r.size += c.size;
            r.disk += c.disk;
            r.modified = std::max(r.modified, c.modified);
            // items counts each child plus everything under it, and is clamped to kMaxEntries
            // below.
            items += 1 + items_of(x, c);
        }
        folder.items = static_cast<uint32_t>(std::min<uint64_t>(items, kMaxEntries));
    }

    // Largest first; equal sizes in the order they were added. Folders are
    // sorted by several threads, each given a run of them.
    in_shares(order.size(), n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t f = x.rows[order[i]].folder;
            std::sort(kids.begin() + start[f], kids.begin() + start[f + 1], [&](uint32_t a, uint32_t b) {
                const uint64_t sa = x.rows[a].size, sb = x.rows[b].size;
                // Ties fall back to the row number, which is the order of adding, so the result is
                // stable without stable_sort.
                return sa != sb ? sa > sb : a < b;
            });
        }
    });

    // Rows laid out folder by folder, in the same order from the root down.
    std::vector<uint32_t> placed(n, kNone);
    placed[0] = 0;
    uint32_t next = 1;
    for (const uint32_t folder_row : order) {
        const uint32_t f = x.rows[folder_row].folder;
        x.folders[f].first = next;
        x.folders[f].count = start[f + 1] - start[f];
        // Each folder's children get consecutive rows, which first and count describe; the root
        // keeps row 0.
        for (uint32_t k = start[f]; k < start[f + 1]; ++k) placed[kids[k]] = next++;
    }
    // The work vectors are freed before the new rows are allocated, which lowers the peak memory
    // use.
    std::vector<uint32_t>().swap(kids);
    std::vector<uint32_t>().swap(start);
    std::vector<uint32_t>().swap(order);
    std::vector<Row> rows(next);
    in_shares(n, n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (placed[i] == kNone) continue;  // under a folder that was never placed
            Row r = x.rows[i];
            if (r.parent != kNone) r.parent = placed[r.parent];
            rows[placed[i]] = r;
        }
    });
    // Own paths follow their rows' new numbers and are sorted again for own_path's binary search.
    for (auto& [row, path] : x.own_paths) row = placed[row];
    std::sort(x.own_paths.begin(), x.own_paths.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Names in row order too: reading the rows in order (a search) then
    // reads the names in order.
    std::string names;
    names.reserve(x.names.size());
    // Each name is copied into a fresh string in the new row order, and name_at is pointed at the
    // copy.
    for (Row& r : rows) {
        const auto at = static_cast<uint32_t>(names.size());
        names.append(x.names, r.name_at, r.name_length);
        r.name_at = at;
    }
    x.rows = std::move(rows);
    x.names = std::move(names);
    x.folders.shrink_to_fit();
    Index done = std::move(x_);
    x_ = Index{};
    too_big_ = false;
    return done;
}

// ---- Roots

Result<Index> lone_folder(std::string_view name, std::string_view path, std::string_view error) {
    Builder b;
    const uint32_t row = b.add_folder(kNone, name, path);
    b.set_error(row, error);
    return b.finish();
}

Result<Index> join_roots(std::vector<Index> roots, std::string_view name, std::string_view path) {
    // Counts the top row, one row per root, and each part's rows below its root, so the limits are
    // checked before anything is copied.
    uint64_t rows = 1 + roots.size();
    uint64_t names = name.size();
    for (const Index& p : roots) {
        rows += p.rows.size() - 1;
        names += p.names.size();
    }
    if (rows > kMaxEntries || names > kMaxNameBytes) return fail("结果过大，无法建立索引");
    std::vector<size_t> order(roots.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Roots go largest first, with equal sizes in the order given, as finish orders children.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return roots[a].rows[0].size > roots[b].rows[0].size; });

    Index x;
    x.rows.reserve(rows);
    x.names.reserve(names);
    name = name.substr(0, kMaxNameLength);
    x.names.append(name);
    Row top;
    top.name_length = static_cast<uint16_t>(name.size());
    top.flags = kOwnPath;
    top.folder = 0;
    // Rows 1 to roots.size() are kept for the roots, so the top folder's children are contiguous;
    // the rest of each part follows them.
    x.rows.assign(1 + roots.size(), Row{});
    // The new top folder lists the roots as its children, in the rows kept just above.
    x.folders.push_back(Folder{1, static_cast<uint32_t>(roots.size()), 0, kNone});
    x.own_paths.emplace_back(0, std::string(path));
    uint64_t items = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const Index& p = roots[order[k]];
        const auto at = static_cast<uint32_t>(1 + k);
        // Its rows after its root keep their order, moved by `base`.
        const auto base = static_cast<uint32_t>(x.rows.size() - 1);
        const auto folder_base = static_cast<uint32_t>(x.folders.size());
        const auto name_base = static_cast<uint32_t>(x.names.size());
        const auto error_base = static_cast<uint32_t>(x.errors.size());
        auto moved = [&](uint32_t r) { return r == 0 ? at : base + r; };
        auto moved_row = [&](Row r) {
            // The part's root had no parent; it now hangs under the new top row, row 0.
            r.parent = r.parent == kNone ? 0 : moved(r.parent);
            r.name_at += name_base;
            if (r.folder != kNone) r.folder += folder_base;
            return r;
        };
        x.rows[at] = moved_row(p.rows[0]);
        for (size_t r = 1; r < p.rows.size(); ++r) x.rows.push_back(moved_row(p.rows[r]));
        // Folders keep their relative order, so their indexes move by folder_base and their error
        // indexes by error_base.
        for (Folder f : p.folders) {
            f.first = moved(f.first);
            if (f.error != kNone) f.error += error_base;
            x.folders.push_back(f);
        }
        x.names.append(p.names);
        x.errors.insert(x.errors.end(), p.errors.begin(), p.errors.end());
        for (const auto& [row, own] : p.own_paths) x.own_paths.emplace_back(moved(row), own);
        top.size += p.rows[0].size;
        top.disk += p.rows[0].disk;
        top.modified = std::max(top.modified, p.rows[0].modified);
        items += 1 + items_of(p, p.rows[0]);
        // Any part without files leaves the join without files.
        x.has_files = x.has_files && p.has_files;
    }
    x.rows[0] = top;
    // The top's item count is each root plus its items, clamped as in finish.
    x.folders[0].items = static_cast<uint32_t>(std::min<uint64_t>(items, kMaxEntries));
    std::sort(x.own_paths.begin(), x.own_paths.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return x;
}

// ---- A result's tree without its files

Result<Index> index_of_tree(const result::DirNode& tree) {
    Builder b;
    struct Step {
        const result::DirNode* node;
        uint32_t parent;
        std::string parent_path;
    };
    // Depth-first with an explicit stack; children are pushed in reverse so they come off in their
    // stored order.
    std::vector<Step> stack{{&tree, kNone, {}}};
    while (!stack.empty()) {
        Step s = std::move(stack.back());
        stack.pop_back();
        const result::DirNode& n = *s.node;
        std::string path;
        std::string_view name = n.name;
        // A joined node's path is relative to its parent's path; a joined node without a name
        // takes that relative path as its name.
        if (n.path_joined && s.parent != kNone) {
            if (name.empty()) name = n.path;
            platform::join_path(path, s.parent_path, n.path);
        } else {
            path = n.path;
        }
        // A child spelled out in full is joined all the same where its path
        // is its parent's with its name: only the roots keep paths of their own.
        const bool own = s.parent == kNone || path != platform::joined_path(s.parent_path, name);
        const uint32_t row = b.add_folder(s.parent, name, own ? std::string_view(path) : std::string_view());
        // Once the builder refuses a folder, the walk stops and finish fails.
        if (row == kNone) break;
        // Totals come from the node, since this index has no file rows to add them up from.
        b.set_totals(row, n.size, n.disk, n.modified, n.files + n.dirs);
        if (n.error) b.set_error(row, *n.error);
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
            stack.push_back(Step{&*it, row, path});
    }
    Result<Index> done = b.finish();
    if (done) done->has_files = false;
    return done;
}

}  // namespace tw::index
