// Work on many rows shared out to threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "index/limits.hpp"

namespace tw::index {

// When a share of work is worth a thread of its own.
struct ShareBounds {
    size_t rows_per_thread;
    size_t max_threads;
};
inline constexpr ShareBounds kLayoutShares{kLayoutRowsPerThread, kMaxLayoutThreads};
inline constexpr ShareBounds kSearchShares{kSearchRowsPerThread, kMaxSearchThreads};

// How many shares `count` items that cover `rows` rows go into.
inline size_t share_count(size_t count, size_t rows, ShareBounds bounds) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(std::min(count, rows / bounds.rows_per_thread), 1,
                              std::min(cores, bounds.max_threads));
}

// Runs `work(share, begin, end)` over [0, count) in `shares` runs, one
// thread each, the calling thread taking the first.
template <class Work>
void run_shares(size_t shares, size_t count, Work&& work) {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < shares; ++i)
        helpers.emplace_back([&, i] { work(i, count * i / shares, count * (i + 1) / shares); });
    work(size_t{0}, size_t{0}, count / shares);
}

// The same for work that needs no share number, shared out by `bounds`.
template <class Work>
void in_shares(size_t count, size_t rows, Work&& work, ShareBounds bounds = kLayoutShares) {
    run_shares(share_count(count, rows, bounds), count,
               [&](size_t, size_t begin, size_t end) { work(begin, end); });
}

}  // namespace tw::index
