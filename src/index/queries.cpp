#include "index/queries.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "platform/paths.hpp"
#include "result/file_types.hpp"

namespace tw::index {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view type_of(const Index& x, const Row& r, std::string& scratch) {
    return is_folder(r) ? std::string_view() : result::file_type(name_of(x, r), scratch);
}

// The path of an entry directly in a folder whose path is `folder_path`.
std::string child_path(const Index& x, uint32_t row, const std::string& folder_path) {
    if (x.rows[row].flags & kOwnPath) return path_of(x, row);
    return platform::joined_path(folder_path, name_of(x, x.rows[row]));
}

void write_entry(json::Writer& w, const Index& x, uint32_t row, std::string_view path, std::string& scratch) {
    const Row& r = x.rows[row];
    w.key("name");
    w.string(name_of(x, r));
    w.key("path");
    w.string(path);
    w.key("dir");
    w.boolean(is_folder(r));
    w.key("size");
    w.uint(r.size);
    w.key("disk");
    w.uint(r.disk);
    w.key("items");
    w.uint(items_of(x, r));
    w.key("modified");
    w.uint(r.modified);
    w.key("type");
    w.string(type_of(x, r, scratch));
    w.key("error");
    if (const std::string* e = error_of(x, r))
        w.string(*e);
    else
        w.null();
}

Result<uint32_t> folder_at(const Index& x, const std::string& path) {
    const uint32_t row = find_path(x, path);
    if (row == kNone) return fail(kNotInResultPrefix + path);
    return row;
}

// Visits every row below `top` (not `top` itself), folders before what they
// hold, without recursing.
template <class Visit>
void each_below(const Index& x, uint32_t top, Visit&& visit) {
    std::vector<uint32_t> folders{top};
    while (!folders.empty()) {
        const uint32_t f = folders.back();
        folders.pop_back();
        const auto [first, last] = child_range(x, f);
        for (uint32_t c = first; c < last; ++c) {
            visit(c);
            if (is_folder(x.rows[c])) folders.push_back(c);
        }
    }
}

}  // namespace

// ---- listing

Result<std::string> list_entries(const Index& x, const ListRequest& q) {
    auto found = folder_at(x, q.path);
    if (!found) return std::move(found).take_error();
    const uint32_t row = *found;
    const Row& folder = x.rows[row];
    const auto [first, last] = child_range(x, row);
    const uint64_t count = last - first;
    const uint64_t limit = std::min(q.limit, kMaxAnswerEntries);
    const uint64_t begin = std::min(q.offset, count);
    const uint64_t end = std::min(count, begin + limit);

    // Size order is the layout itself; other orders sort the numbers.
    std::vector<uint32_t> page;
    page.reserve(end - begin);
    if (q.sort == SortKey::size) {
        for (uint64_t i = begin; i < end; ++i)
            page.push_back(q.descending ? static_cast<uint32_t>(first + i)
                                        : static_cast<uint32_t>(last - 1 - i));
    } else {
        std::vector<uint32_t> all(count);
        for (uint32_t i = 0; i < count; ++i) all[i] = first + i;
        auto before = [&](uint32_t a, uint32_t b) {
            const Row& ra = x.rows[a];
            const Row& rb = x.rows[b];
            switch (q.sort) {
                case SortKey::name: {
                    const int c = name_of(x, ra).compare(name_of(x, rb));
                    if (c != 0) return q.descending ? c > 0 : c < 0;
                    break;
                }
                case SortKey::items:
                    if (items_of(x, ra) != items_of(x, rb))
                        return q.descending ? items_of(x, ra) > items_of(x, rb)
                                            : items_of(x, ra) < items_of(x, rb);
                    break;
                case SortKey::modified:
                    if (ra.modified != rb.modified)
                        return q.descending ? ra.modified > rb.modified : ra.modified < rb.modified;
                    break;
                case SortKey::size:
                    break;
            }
            return a < b;  // then by size, largest first
        };
        if (end < count) {
            std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end), all.end(), before);
        } else {
            std::sort(all.begin(), all.end(), before);
        }
        page.assign(all.begin() + static_cast<std::ptrdiff_t>(begin),
                    all.begin() + static_cast<std::ptrdiff_t>(end));
    }

    const std::string folder_path = path_of(x, row);
    std::string out;
    std::string scratch;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("path");
    w.string(folder_path);
    w.key("size");
    w.uint(folder.size);
    w.key("disk");
    w.uint(folder.disk);
    w.key("items");
    w.uint(items_of(x, folder));
    w.key("count");
    w.uint(count);
    w.key("entries");
    w.begin_array();
    for (const uint32_t c : page) {
        w.begin_object();
        write_entry(w, x, c, child_path(x, c, folder_path), scratch);
        w.key("share");
        // A number in JSON: written as text, since the writer has no floats.
        const double share =
            folder.size > 0 ? static_cast<double>(x.rows[c].size) / static_cast<double>(folder.size) : 0.0;
        w.raw(std::to_string(std::min(1.0, share)));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    w.finish();
    return out;
}

// ---- search

bool glob_match(std::string_view p, std::string_view t, bool fold) {
    auto same = [fold](char a, char b) { return fold ? lower(a) == lower(b) : a == b; };
    // The classic backtracking to the last star: linear in practice, and no
    // recursion.
    size_t pi = 0, ti = 0;
    size_t star = std::string_view::npos, star_t = 0;
    while (ti < t.size()) {
        bool step = false;
        if (pi < p.size()) {
            const char c = p[pi];
            if (c == '*') {
                star = pi++;
                star_t = ti;
                continue;
            }
            if (c == '?') {
                step = true;
            } else if (c == '[') {
                size_t j = pi + 1;
                const bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
                if (negate) ++j;
                bool matched = false;
                bool first = true;
                while (j < p.size() && (p[j] != ']' || first)) {
                    first = false;
                    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                        const char lo = fold ? lower(p[j]) : p[j];
                        const char hi = fold ? lower(p[j + 2]) : p[j + 2];
                        const char ch = fold ? lower(t[ti]) : t[ti];
                        if (lo <= ch && ch <= hi) matched = true;
                        j += 3;
                    } else {
                        if (same(p[j], t[ti])) matched = true;
                        ++j;
                    }
                }
                if (j < p.size() && matched != negate) {
                    pi = j + 1;
                    ++ti;
                    continue;
                }
                if (j >= p.size() && same(c, t[ti])) step = true;  // an unclosed "[" is itself
            } else if (same(c, t[ti])) {
                step = true;
            }
        }
        if (step) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

namespace {

bool has_upper(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A substring search; with `fold`, `needle` is already in lower case.
bool contains(std::string_view hay, std::string_view needle, bool fold) {
    if (!fold) return hay.find(needle) != std::string_view::npos;
    if (needle.size() > hay.size()) return false;
    const char first = needle.empty() ? '\0' : needle.front();
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        if (lower(hay[i]) != first) continue;
        size_t k = 1;
        while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

}  // namespace

Result<std::string> search_entries(const Index& x, const SearchRequest& q) {
    if (q.pattern.empty()) return fail("搜索内容为空");
    if (q.pattern.size() > kMaxPatternLength) return fail("搜索内容过长");
    const bool glob = q.pattern.find_first_of("*?[") != std::string::npos;
    const bool whole_path = q.pattern.find_first_of("/\\") != std::string::npos;
    const bool fold = q.case_rule == CaseRule::insensitive || !has_upper(q.pattern);
    std::string needle = q.pattern;
    if (fold && !glob)
        for (char& c : needle) c = lower(c);
    const uint64_t older_ms =
        q.older_than ? (*q.older_than > UINT64_MAX / 1000 ? UINT64_MAX : *q.older_than * 1000) : 0;

    auto fits = [&](const Row& r) {
        return r.size >= q.min_size && (!q.older_than || r.modified < older_ms);
    };
    auto matches = [&](std::string_view text) {
        return glob ? glob_match(needle, text, fold) : contains(text, needle, fold);
    };

    std::vector<uint32_t> hits;
    if (!whole_path) {
        for (uint32_t i = 1; i < x.rows.size(); ++i) {
            const Row& r = x.rows[i];
            if (fits(r) && matches(name_of(x, r))) hits.push_back(i);
        }
    } else {
        // Paths are built once per folder on the way down.
        struct Step {
            uint32_t folder;
            std::string path;
        };
        std::vector<Step> stack{{0, path_of(x, 0)}};
        std::string path;
        while (!stack.empty()) {
            Step s = std::move(stack.back());
            stack.pop_back();
            const auto [first, last] = child_range(x, s.folder);
            for (uint32_t c = first; c < last; ++c) {
                const Row& r = x.rows[c];
                path.clear();
                if (r.flags & kOwnPath)
                    path = path_of(x, c);
                else
                    platform::join_path(path, s.path, name_of(x, r));
                if (fits(r) && matches(path)) hits.push_back(c);
                if (is_folder(r)) stack.push_back(Step{c, path});
            }
        }
    }

    const uint64_t limit = std::min(q.limit, kMaxAnswerEntries);
    const size_t shown = static_cast<size_t>(std::min<uint64_t>(limit, hits.size()));
    auto larger = [&](uint32_t a, uint32_t b) {
        const uint64_t sa = x.rows[a].size, sb = x.rows[b].size;
        return sa != sb ? sa > sb : a < b;
    };
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end(), larger);

    std::string out;
    std::string scratch;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("matches");
    w.begin_array();
    for (size_t i = 0; i < shown; ++i) {
        w.begin_object();
        write_entry(w, x, hits[i], path_of(x, hits[i]), scratch);
        w.end_object();
    }
    w.end_array();
    w.key("total");
    w.uint(hits.size());
    w.key("truncated");
    w.boolean(shown < hits.size());
    w.end_object();
    w.finish();
    return out;
}

// ---- types

Result<std::vector<result::TypeTotal>> folder_types(const Index& x, uint32_t folder) {
    if (!x.has_files) return fail("此结果不含单个文件");
    result::TypeTally tally;
    each_below(x, folder, [&](uint32_t c) {
        const Row& r = x.rows[c];
        if (!is_folder(r)) tally.add(name_of(x, r), r.size, r.disk);
    });
    return tally.take();
}

std::string type_totals_json(const std::vector<result::TypeTotal>& types) {
    std::string out;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("types");
    w.begin_array();
    for (const result::TypeTotal& t : types) {
        w.begin_object();
        w.key("type");
        w.string(t.ext);
        w.key("size");
        w.uint(t.size);
        w.key("files");
        w.uint(t.files);
        w.key("disk");
        w.uint(t.disk);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    w.finish();
    return out;
}

// ---- the map's tree

Result<std::string> map_tree(const Index& x, const MapRequest& q) {
    auto found = folder_at(x, q.path);
    if (!found) return std::move(found).take_error();
    const uint64_t max_cells = std::clamp<uint64_t>(q.max_cells, 1, kMaxMapCells);

    // Cells from the top down, a folder's shown entries laid out when there
    // is room for all of them.
    struct Cell {
        uint32_t row;
        uint32_t first_cell = 0;  // its shown entries: cells [first_cell, first_cell + shown)
        uint32_t shown = 0;
        bool expanded = false;
    };
    std::vector<Cell> cells{{*found}};
    for (size_t at = 0; at < cells.size(); ++at) {
        const uint32_t row = cells[at].row;
        if (!is_folder(x.rows[row])) continue;
        const auto [first, last] = child_range(x, row);
        uint32_t shown = 0;
        while (first + shown < last && x.rows[first + shown].size >= q.min_size) ++shown;
        if (cells.size() + shown > max_cells) break;
        cells[at].expanded = true;
        cells[at].first_cell = static_cast<uint32_t>(cells.size());
        cells[at].shown = shown;
        for (uint32_t i = 0; i < shown; ++i) cells.push_back(Cell{first + i});
    }

    std::string out;
    std::string scratch;
    json::Writer w(out, json::Style::compact);
    // Depth first with an explicit stack: (cell, its path, whether opened).
    struct Step {
        uint32_t cell;
        std::string path;
        bool opened;
    };
    std::vector<Step> stack{{0, path_of(x, *found), false}};
    while (!stack.empty()) {
        Step& s = stack.back();
        const Cell& c = cells[s.cell];
        const Row& r = x.rows[c.row];
        if (s.opened) {
            w.end_array();
            w.key("rest");
            uint64_t rest_size = r.size;
            const auto [first, last] = child_range(x, c.row);
            const uint64_t rest_count = (last - first) - c.shown;
            for (uint32_t i = 0; i < c.shown; ++i)
                rest_size -= std::min(rest_size, x.rows[cells[c.first_cell + i].row].size);
            if (!is_folder(r) || (rest_count == 0 && rest_size == 0)) {
                w.null();
            } else {
                w.begin_object();
                w.key("count");
                w.uint(rest_count);
                w.key("size");
                w.uint(rest_size);
                w.end_object();
            }
            w.end_object();
            stack.pop_back();
            continue;
        }
        s.opened = true;
        const std::string path = s.path;
        const uint32_t cell = s.cell;
        w.begin_object();
        w.key("name");
        w.string(name_of(x, r));
        w.key("path");
        w.string(path);
        w.key("dir");
        w.boolean(is_folder(r));
        w.key("size");
        w.uint(r.size);
        w.key("type");
        w.string(type_of(x, r, scratch));
        w.key("modified");
        w.uint(r.modified);
        w.key("children");
        w.begin_array();
        // Pushed last first, so that they come out biggest first.
        for (uint32_t i = cells[cell].shown; i-- > 0;) {
            const uint32_t child = cells[cell].first_cell + i;
            stack.push_back(Step{child, child_path(x, cells[child].row, path), false});
        }
    }
    w.finish();
    return out;
}

}  // namespace tw::index
