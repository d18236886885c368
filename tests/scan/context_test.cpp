#include "scan/context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tw::scan {
namespace {

// The page's least size of a duplicate candidate, in megabytes, as bytes.
TEST(ScanRecordsJson, CandidateThresholdSaturates) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const std::pair<double, uint64_t> cases[] = {
        {4.0, 4194304},
        {0.5, 524288},
        {0.0000001, 0},  // 0.1048576 bytes, truncated
        {1.5e-6, 1},
        {0.0, 0},
        {-1.0, 0},
        {-0.0, 0},
        {std::nan(""), 0},
        {17592186044415.0, 18446744073708503040ULL},  // just below 2^64 bytes
        {17592186044416.0, max},                      // exactly 2^64 bytes
        {1e300, max},
        {std::numeric_limits<double>::infinity(), max},
    };
    for (auto [mb, bytes] : cases) EXPECT_EQ(scan::candidate_threshold(mb), bytes) << mb;
}

}  // namespace
}  // namespace tw::scan
