// The index's benchmark: a scan with the index against the same scan
// without it (alternating, medians), the index's bytes per entry, and the
// time of the page's questions over it.
//
//   index_bench TREE ROUNDS
//
// Prints one "name value" line per figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "index/index.hpp"
#include "index/queries.hpp"
#include "scan/jobs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of all the process's threads, in milliseconds: under a
// load that other processes make, a steadier measure than the wall clock.
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Sorts its own copy; an even count averages the middle two, so {3, 1, 4, 2} gives (2 + 3) / 2 =
// 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `f` `times` times; the median in milliseconds.
template <class F>
double timed(int times, F&& f) {
    // Each call is timed on its own and the median returned, so one slow run does not move the
    // result.
    std::vector<double> t;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(ms_since(start));
    }
    return median(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: index_bench TREE ROUNDS\n");
        return 2;
    }
    using namespace tw;
    const std::string tree = argv[1];
    // A non-numeric ROUNDS gives 0 and is raised to 1, so every vector of times has at least one
    // entry for median.
    const int rounds = std::max(1, std::atoi(argv[2]));
    const scan::ScanOptions options{20, 4.0, true};

    std::vector<double> plain, indexed, ratio, plain_cpu, indexed_cpu, cpu_ratio;
    index::Index kept;
    // Each round runs the plain scan and then the indexed scan back to back, so both meet a
    // similar cache state; ratios are taken per round and their median reported, not the ratio of
    // two medians.
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        double cpu = cpu_ms();
        scan::ScanResult a = scan::scan_root(tree, options, make_counter(), make_cancel());
        plain.push_back(ms_since(start));
        plain_cpu.push_back(cpu_ms() - cpu);

        start = Clock::now();
        cpu = cpu_ms();
        // Starts as an empty Index, is handed to scan_root by address, and is checked for an error
        // before any use.
        Result<index::Index> built = index::Index{};
        scan::ScanResult b = scan::scan_root(tree, options, make_counter(), make_cancel(), nullptr, &built);
        indexed.push_back(ms_since(start));
        indexed_cpu.push_back(cpu_ms() - cpu);
        cpu_ratio.push_back(indexed_cpu.back() / plain_cpu.back());
        ratio.push_back(indexed.back() / plain.back());
        if (!built) {
            std::fprintf(stderr, "index_bench: %s\n", built.error().c_str());
            return 1;
        }
        // The index should hold one row per file and folder the indexed scan counted, and its row
        // 0, the root, should carry the size the plain scan found.
        if (b.files + b.dirs != built->rows.size() || a.tree.size != built->rows[0].size) {
            std::fprintf(stderr,
                         "index_bench: the index (%zu entries, %llu bytes) does not match the result (%llu "
                         "files, %llu folders, %llu bytes)\n",
                         built->rows.size(), static_cast<unsigned long long>(built->rows[0].size),
                         static_cast<unsigned long long>(b.files), static_cast<unsigned long long>(b.dirs),
                         static_cast<unsigned long long>(a.tree.size));
            return 1;
        }
        // Only the last round's index is kept for the query timings below.
        kept = std::move(*built);
        std::fprintf(stderr,
                     "round %d: %.0f ms without, %.0f ms with the index (processor time %.0f ms, %.0f ms)\n",
                     r + 1, plain.back(), indexed.back(), plain_cpu.back(), indexed_cpu.back());
    }
    const index::Index& x = kept;
    std::printf("entries %zu\n", x.rows.size());
    std::printf("index_bytes %llu\n", static_cast<unsigned long long>(index::bytes_of(x)));
    std::printf("bytes_per_entry %.1f\n",
                static_cast<double>(index::bytes_of(x)) / static_cast<double>(x.rows.size()));
    std::printf("scan_ms_without_index %.0f\n", median(plain));
    std::printf("scan_ms_with_index %.0f\n", median(indexed));
    std::printf("scan_ratio_with_to_without %.3f\n", median(ratio));
    std::printf("scan_cpu_ms_without_index %.0f\n", median(plain_cpu));
    std::printf("scan_cpu_ms_with_index %.0f\n", median(indexed_cpu));
    std::printf("scan_cpu_ratio_with_to_without %.3f\n", median(cpu_ratio));

    // The folder with the most entries, and the deepest folder.
    uint32_t widest = 0, deepest = 0;
    size_t deepest_depth = 0;
    // Starting both picks at row 0, each folder row is compared on its folder's entry count and on
    // its depth, counted by following parent links until kNone.
    for (uint32_t r = 0; r < x.rows.size(); ++r) {
        if (!index::is_folder(x.rows[r])) continue;
        if (x.folders[x.rows[r].folder].count > x.folders[x.rows[widest].folder].count) widest = r;
        size_t depth = 0;
        // A folder directly under the root counts itself and row 0, so its depth is 2.
        for (uint32_t at = r; at != index::kNone; at = x.rows[at].parent) ++depth;
        if (depth > deepest_depth) {
            deepest_depth = depth;
            deepest = r;
        }
    }
    const int times = 15;
    // Lists the first page of one folder, found by its path, in the given order; the reply is
    // discarded and only the median time kept.
    auto list = [&](uint32_t row, index::SortKey key) {
        index::ListRequest q;
        q.path = index::path_of(x, row);
        q.sort = key;
        return timed(times, [&] { (void)index::list_entries(x, q); });
    };
    std::printf("widest_folder_entries %u\n", x.folders[x.rows[widest].folder].count);
    std::printf("list_first_page_root_ms %.2f\n", list(0, index::SortKey::size));
    std::printf("list_first_page_widest_ms %.2f\n", list(widest, index::SortKey::size));
    std::printf("list_first_page_widest_by_name_ms %.2f\n", list(widest, index::SortKey::name));
    std::printf("list_first_page_deepest_ms %.2f\n", list(deepest, index::SortKey::size));
    auto search = [&](const char* pattern) {
        index::SearchRequest q;
        q.pattern = pattern;
        return timed(times, [&] { (void)index::search_entries(x, q); });
    };
    // A plain substring, a name glob, a glob over a path segment, and a path glob that can match
    // in every folder.
    std::printf("search_substring_ms %.2f\n", search("ab"));
    std::printf("search_glob_ms %.2f\n", search("*.log"));
    std::printf("search_path_glob_ms %.2f\n", search("*/node_modules/*"));
    std::printf("search_path_glob_every_folder_ms %.2f\n", search("*/*.log"));
    index::MapRequest m;
    m.path = index::path_of(x, 0);
    // Only entries larger than 1/2000 of the whole tree are asked for.
    m.min_size = x.rows[0].size / 2000;
    std::printf("map_tree_ms %.2f\n", timed(times, [&] { (void)index::map_tree(x, m); }));
    // The page's question for a map of 1138 x 394 pixels (the box the
    // map bench's window gives), and the finer one it asks after it.
    const uint64_t page_min = x.rows[0].size * 12 / (1138 * 394);
    const auto map_of = [&](uint64_t min_size, uint64_t cells, const char* name) {
        m.min_size = min_size;
        m.max_cells = cells;
        const double ms = timed(times, [&] { (void)index::map_tree(x, m); });
        // map_tree runs once more outside the timing to report the size of its reply.
        std::printf("%s_ms %.2f\n%s_bytes %zu\n", name, ms, name, index::map_tree(x, m)->size());
    };
    // 1138 * 394 / 200 gives 2,241 cells; the finer question lowers the size floor eightfold and
    // allows 8,964 cells.
    map_of(page_min, 1138 * 394 / 200, "map_tree_page");
    map_of(page_min / 8, 4 * 1138 * 394 / 200, "map_tree_page_finer");
    return 0;
}
