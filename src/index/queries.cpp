#include "index/queries.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <queue>

#include "index/shares.hpp"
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

// Which of an entry's fields are written: all of them (a listing, a
// search), or what a cell of the map shows, its "size" in the measure the
// map is drawn by (the map's answer is large: it carries no more).
struct EntryFields {
    bool map = false;
    MapKey key = MapKey::size;
    bool path = true;  // false where the reader joins it from the folder's path and the name
};

void write_entry(json::Writer& w, const Index& x, uint32_t row, std::string_view path, std::string& scratch,
                 EntryFields fields = {}) {
    const Row& r = x.rows[row];
    w.key("name");
    w.string(name_of(x, r));
    if (fields.path) {
        w.key("path");
        w.string(path);
    }
    w.key("dir");
    w.boolean(is_folder(r));
    w.key("size");
    w.uint(fields.map && fields.key == MapKey::disk ? r.disk : r.size);
    if (!fields.map) {
        w.key("disk");
        w.uint(r.disk);
        w.key("items");
        w.uint(items_of(x, r));
    }
    w.key("modified");
    w.uint(r.modified);
    w.key("type");
    w.string(type_of(x, r, scratch));
    if (fields.map) return;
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

// A glob turned into a bit-parallel automaton: bit i is "the first i
// tokens matched"; a star keeps its bit and also lets the next one on.
// Tokens are parsed exactly as glob_match reads them. Patterns of more
// tokens than the bits hold are left to glob_match.
struct GlobProgram {
    std::array<uint64_t, 256> accepts{};  // by byte: the tokens it can be
    uint64_t stars = 0;
    uint64_t done = 0;  // the bit of "every token matched"
};

std::optional<GlobProgram> compile_glob(std::string_view p, bool fold) {
    GlobProgram g;
    unsigned token = 0;
    bool last_star = false;
    auto add = [&](auto&& matches_byte) {
        for (unsigned b = 0; b < 256; ++b)
            if (matches_byte(static_cast<char>(b))) g.accepts[b] |= uint64_t{1} << token;
        ++token;
        last_star = false;
    };
    size_t pi = 0;
    while (pi < p.size()) {
        if (token >= 63) return std::nullopt;
        const char c = p[pi];
        if (c == '*') {
            if (!last_star) {
                g.stars |= uint64_t{1} << token;
                ++token;
                last_star = true;
            }
            ++pi;
            continue;
        }
        auto same = [fold](char a, char b) { return fold ? lower(a) == lower(b) : a == b; };
        if (c == '?') {
            add([](char) { return true; });
            ++pi;
            continue;
        }
        if (c == '[') {
            struct Element {
                char lo, hi;
                bool range;
            };
            std::vector<Element> set;
            size_t j = pi + 1;
            const bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
            if (negate) ++j;
            bool first = true;
            while (j < p.size() && (p[j] != ']' || first)) {
                first = false;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    set.push_back(Element{p[j], p[j + 2], true});
                    j += 3;
                } else {
                    set.push_back(Element{p[j], p[j], false});
                    ++j;
                }
            }
            if (j < p.size()) {
                add([&](char ch) {
                    bool matched = false;
                    for (const Element& e : set) {
                        if (!e.range ? same(e.lo, ch)
                                     : ((fold ? lower(e.lo) : e.lo) <= (fold ? lower(ch) : ch) &&
                                        (fold ? lower(ch) : ch) <= (fold ? lower(e.hi) : e.hi)))
                            matched = true;
                    }
                    return matched != negate;
                });
                pi = j + 1;
                continue;
            }
            // An unclosed "[" is itself.
        }
        add([&](char ch) { return same(c, ch); });
        ++pi;
    }
    g.done = uint64_t{1} << token;
    return g;
}

uint64_t glob_closure(const GlobProgram& g, uint64_t state) { return state | ((state & g.stars) << 1); }

// What a folder's state (after its path and the separator) says of the
// names in it, which hold no separator: from the `live` bits a name can
// still reach the end of the pattern; from the `sure` bits every name does
// (only stars are left).
struct NameReach {
    uint64_t live = 0;
    uint64_t sure = 0;
};

NameReach name_reach(const GlobProgram& g) {
    const std::string_view separators = platform::path_separators();
    NameReach n{g.done, g.done};
    for (uint64_t bit = g.done >> 1; bit != 0; bit >>= 1) {
        if (g.stars & bit) {
            if (n.live & (bit << 1)) n.live |= bit;
            if (n.sure & (bit << 1)) n.sure |= bit;
            continue;
        }
        bool takes_name_byte = false;
        for (unsigned b = 0; b < 256 && !takes_name_byte; ++b)
            takes_name_byte =
                (g.accepts[b] & bit) && separators.find(static_cast<char>(b)) == std::string_view::npos;
        if (takes_name_byte && (n.live & (bit << 1))) n.live |= bit;
    }
    return n;
}

uint64_t glob_start(const GlobProgram& g) { return glob_closure(g, 1); }

// The tokens after a pattern's last star, when none of them takes a
// separator: a name matches only if it ends in bytes that they accept, one
// each, whatever came before it. A check of a few bytes that turns most
// names away before the automaton reads them.
struct NameTail {
    unsigned first = 0;  // the token of its first byte
    unsigned length = 0;
};

NameTail name_tail(const GlobProgram& g) {
    if (g.stars == 0) return {};
    const auto last_star = static_cast<unsigned>(63 - std::countl_zero(g.stars));
    const NameTail tail{last_star + 1, static_cast<unsigned>(std::countr_zero(g.done)) - (last_star + 1)};
    for (const char sep : platform::path_separators())
        for (unsigned i = 0; i < tail.length; ++i)
            if (g.accepts[static_cast<unsigned char>(sep)] & (uint64_t{1} << (tail.first + i))) return {};
    return tail;
}

bool ends_as(const GlobProgram& g, const NameTail& tail, std::string_view name) {
    if (name.size() < tail.length) return false;
    const std::string_view end = name.substr(name.size() - tail.length);
    for (unsigned i = 0; i < tail.length; ++i)
        if (!(g.accepts[static_cast<unsigned char>(end[i])] & (uint64_t{1} << (tail.first + i))))
            return false;
    return true;
}

uint64_t glob_feed(const GlobProgram& g, uint64_t state, std::string_view text) {
    for (const char c : text) {
        if (state == 0) return 0;
        state = ((state & g.accepts[static_cast<unsigned char>(c)]) << 1) | (state & g.stars);
        state = glob_closure(g, state);
    }
    return state;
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

bool larger_row(const Index& x, uint32_t a, uint32_t b) {
    const uint64_t sa = x.rows[a].size, sb = x.rows[b].size;
    return sa != sb ? sa > sb : a < b;
}

// The matches of one share of the work: all counted, only the largest kept.
struct Hits {
    std::vector<uint32_t> kept;
    uint64_t total = 0;
};

void keep_hit(const Index& x, Hits& h, uint32_t row, size_t limit) {
    h.total += 1;
    h.kept.push_back(row);
    if (h.kept.size() < 2 * limit + kSearchKeepSlack) return;
    auto larger = [&](uint32_t a, uint32_t b) { return larger_row(x, a, b); };
    std::nth_element(h.kept.begin(), h.kept.begin() + static_cast<std::ptrdiff_t>(limit), h.kept.end(),
                     larger);
    h.kept.resize(limit);
}

void absorb(const Index& x, Hits& into, const Hits& from, size_t limit) {
    for (const uint32_t r : from.kept) keep_hit(x, into, r, limit);
    into.total += from.total - from.kept.size();
}

// Runs `work(begin, end, hits)` over [0, count) in shares, one thread each,
// when the work covers enough rows to be worth the threads.
template <class Work>
Hits in_shares(const Index& x, size_t count, size_t rows, size_t limit, Work&& work) {
    const size_t shares = share_count(count, rows, kSearchShares);
    std::vector<Hits> parts(shares);
    run_shares(shares, count, [&](size_t i, size_t begin, size_t end) { work(begin, end, parts[i]); });
    Hits all = std::move(parts[0]);
    for (size_t i = 1; i < shares; ++i) absorb(x, all, parts[i], limit);
    return all;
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
    // A substring over paths is the glob "*text*" (it holds no wildcard).
    const std::optional<GlobProgram> program = glob         ? compile_glob(needle, fold)
                                               : whole_path ? compile_glob("*" + needle + "*", fold)
                                                            : std::nullopt;
    const size_t limit = static_cast<size_t>(std::min(q.limit, kMaxAnswerEntries));

    auto fits = [&](const Row& r) {
        return r.size >= q.min_size && (!q.older_than || r.modified < older_ms);
    };
    const NameTail name_end = program ? name_tail(*program) : NameTail{};
    auto matches = [&](std::string_view text) {
        if (program)
            return ends_as(*program, name_end, text) &&
                   (glob_feed(*program, glob_start(*program), text) & program->done) != 0;
        return glob ? glob_match(needle, text, fold) : contains(text, needle, fold);
    };

    Hits hits;
    if (!whole_path) {
        const size_t n = x.rows.size() - 1;
        hits = in_shares(x, n, n, limit, [&](size_t begin, size_t end, Hits& h) {
            for (size_t i = begin + 1; i < end + 1; ++i) {
                const Row& r = x.rows[i];
                if (fits(r) && matches(name_of(x, r))) keep_hit(x, h, static_cast<uint32_t>(i), limit);
            }
        });
    } else if (program) {
        // The automaton's state after each folder's path and separator,
        // worked out once per folder; then each entry feeds only its name.
        struct Reached {
            uint32_t folder;
            uint64_t state;
        };
        auto after = [&](uint32_t row, uint64_t state_before) {
            const Row& r = x.rows[row];
            if (r.flags & kOwnPath) {
                const std::string path = path_of(x, row);
                return std::pair{glob_feed(*program, glob_start(*program), path), path};
            }
            return std::pair{glob_feed(*program, state_before, name_of(x, r)), std::string()};
        };
        const uint64_t program_start = glob_start(*program);
        std::vector<Reached> folders;
        std::vector<Reached> stack;
        {
            auto [state, path] = after(0, program_start);
            stack.push_back(Reached{0, glob_feed(*program, state, platform::separator_before_name(path))});
        }
        while (!stack.empty()) {
            const Reached s = stack.back();
            stack.pop_back();
            folders.push_back(s);
            const auto [first, last] = child_range(x, s.folder);
            for (uint32_t c = first; c < last; ++c) {
                const Row& r = x.rows[c];
                if (!is_folder(r)) continue;
                auto [state, path] = after(c, s.state);
                if (fits(r) && (state & program->done)) keep_hit(x, hits, c, limit);
                const std::string_view name = name_of(x, r);
                // A name's own last character decides the separator, as the
                // whole path's would (no name ends in one, nor is a drive).
                const std::string_view tail = !path.empty()
                                                  ? std::string_view(path)
                                                  : (name.empty() || name.find(':') != std::string_view::npos
                                                         ? std::string_view(path = path_of(x, c))
                                                         : name);
                stack.push_back(
                    Reached{c, glob_feed(*program, state, platform::separator_before_name(tail))});
            }
        }
        // Files only in folders whose state a name can still take to the
        // end; every file where nothing but stars is left. (Files never
        // have paths of their own.)
        const NameReach reach = name_reach(*program);
        std::erase_if(folders, [&](const Reached& f) { return (f.state & reach.live) == 0; });
        size_t rows = 0;
        for (const Reached& f : folders) rows += x.folders[x.rows[f.folder].folder].count;
        Hits files = in_shares(x, folders.size(), rows, limit, [&](size_t begin, size_t end, Hits& h) {
            for (size_t i = begin; i < end; ++i) {
                const bool every_name = folders[i].state & reach.sure;
                const auto [first, last] = child_range(x, folders[i].folder);
                for (uint32_t c = first; c < last; ++c) {
                    const Row& r = x.rows[c];
                    if (is_folder(r) || !fits(r)) continue;
                    if (every_name) {
                        keep_hit(x, h, c, limit);
                        continue;
                    }
                    const std::string_view name = name_of(x, r);
                    if (ends_as(*program, name_end, name) &&
                        (glob_feed(*program, folders[i].state, name) & program->done))
                        keep_hit(x, h, c, limit);
                }
            }
        });
        absorb(x, hits, files, limit);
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
                if (fits(r) && matches(path)) keep_hit(x, hits, c, limit);
                if (is_folder(r)) stack.push_back(Step{c, path});
            }
        }
    }

    const size_t shown = std::min(limit, hits.kept.size());
    auto larger = [&](uint32_t a, uint32_t b) { return larger_row(x, a, b); };
    std::partial_sort(hits.kept.begin(), hits.kept.begin() + static_cast<std::ptrdiff_t>(shown),
                      hits.kept.end(), larger);

    std::string out;
    std::string scratch;
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("matches");
    w.begin_array();
    for (size_t i = 0; i < shown; ++i) {
        w.begin_object();
        write_entry(w, x, hits.kept[i], path_of(x, hits.kept[i]), scratch);
        w.end_object();
    }
    w.end_array();
    w.key("total");
    w.uint(hits.total);
    w.key("truncated");
    w.boolean(shown < hits.total);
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
    const auto amount = [&](uint32_t row) {
        return q.key == MapKey::disk ? x.rows[row].disk : x.rows[row].size;
    };

    // Folders are opened largest first, each when all its shown entries fit
    // in the cells left, so that the detail goes where the space is; one
    // that does not fit stays whole while smaller ones may still open. A
    // folder's entries lie largest first by size; by disk they are picked
    // and ordered here.
    struct Cell {
        uint32_t row;
        uint32_t first_cell = 0;  // its shown entries: cells [first_cell, first_cell + shown)
        uint32_t shown = 0;
    };
    std::vector<Cell> cells{{*found}};
    const auto later = [&](uint32_t a, uint32_t b) {
        const uint64_t sa = amount(cells[a].row), sb = amount(cells[b].row);
        return sa != sb ? sa < sb : a > b;
    };
    std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(later)> to_open(later);
    to_open.push(0);
    std::vector<uint32_t> picked;
    while (!to_open.empty()) {
        const uint32_t at = to_open.top();
        to_open.pop();
        const uint32_t row = cells[at].row;
        const auto [first, last] = child_range(x, row);
        picked.clear();
        if (q.key == MapKey::size) {
            for (uint32_t c = first; c < last && x.rows[c].size >= q.min_size; ++c) picked.push_back(c);
        } else {
            for (uint32_t c = first; c < last; ++c)
                if (x.rows[c].disk >= q.min_size) picked.push_back(c);
            std::stable_sort(picked.begin(), picked.end(),
                             [&](uint32_t a, uint32_t b) { return x.rows[a].disk > x.rows[b].disk; });
        }
        if (cells.size() + picked.size() > max_cells) continue;
        cells[at].first_cell = static_cast<uint32_t>(cells.size());
        cells[at].shown = static_cast<uint32_t>(picked.size());
        for (uint32_t c : picked) {
            cells.push_back(Cell{c});
            if (is_folder(x.rows[c])) to_open.push(static_cast<uint32_t>(cells.size() - 1));
        }
    }

    // A cell's path is left out where it is its folder's path, the
    // separator and its name (the top says which separator): the paths
    // would be most of the answer.
    const std::string_view sep = platform::path_separators().substr(0, 1);
    std::string out;
    std::string scratch;
    json::Writer w(out, json::Style::compact);
    // Depth first with an explicit stack: (cell, its path, whether opened,
    // whether its path follows from its folder's).
    struct Step {
        uint32_t cell;
        std::string path;
        bool opened;
        bool follows;
    };
    std::vector<Step> stack{{0, path_of(x, *found), false, false}};
    while (!stack.empty()) {
        Step& s = stack.back();
        const Cell& c = cells[s.cell];
        const Row& r = x.rows[c.row];
        if (s.opened) {
            w.end_array();
            w.key("rest");
            uint64_t rest_size = amount(c.row);
            const auto [first, last] = child_range(x, c.row);
            const uint64_t rest_count = (last - first) - c.shown;
            for (uint32_t i = 0; i < c.shown; ++i)
                rest_size -= std::min(rest_size, amount(cells[c.first_cell + i].row));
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
        if (stack.size() == 1) {
            w.key("sep");
            w.string(sep);
        }
        write_entry(w, x, c.row, path, scratch, EntryFields{.map = true, .key = q.key, .path = !s.follows});
        w.key("children");
        w.begin_array();
        // Pushed last first, so that they come out biggest first.
        for (uint32_t i = cells[cell].shown; i-- > 0;) {
            const uint32_t child = cells[cell].first_cell + i;
            std::string child_at = child_path(x, cells[child].row, path);
            const bool joined = platform::joins_plainly(child_at, path, name_of(x, x.rows[cells[child].row]));
            stack.push_back(Step{child, std::move(child_at), false, joined});
        }
    }
    w.finish();
    return out;
}

}  // namespace tw::index
