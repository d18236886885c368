// Work on many rows shared out to threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "index/limits.hpp"

namespace tw::index {

// Runs `work(begin, end)` over [0, count) in runs, one thread each, when
// there are enough rows to be worth the threads.
template <class Work>
void in_shares(size_t count, size_t rows, Work&& work) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t shares =
        std::clamp<size_t>(rows / kLayoutRowsPerThread, 1, std::min(cores, kMaxLayoutThreads));
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < shares; ++i)
        helpers.emplace_back([&, i] { work(count * i / shares, count * (i + 1) / shares); });
    work(0, count / shares);
}

}  // namespace tw::index
