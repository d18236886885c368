#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform {
namespace {

// Blocks below and beyond the mapped size hold what is written to them,
// also when a buffer grows from the heap into mapped memory and back out
// of it; mapped blocks start on a large page.
TEST(LargeBufferAllocator, HoldsWhatIsWrittenOnTheHeapAndMapped) {
    using Numbers = std::vector<uint64_t, LargeBufferAllocator<uint64_t>>;
    for (const size_t count : {size_t{10}, kMappedBlockBytes / 8, 3 * kMappedBlockBytes / 8 + 5}) {
        Numbers numbers;
        for (uint64_t i = 0; i < count; ++i) numbers.push_back(i * 7);
        for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(numbers[i], i * 7) << count;
#ifndef _WIN32
        if (numbers.capacity() * 8 >= kMappedBlockBytes) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(numbers.data()) % (uintptr_t{2} << 20), 0u) << count;
        }
#endif
        numbers.resize(3);
        numbers.shrink_to_fit();
        EXPECT_EQ(numbers, (Numbers{0, 7, 14}));
    }
    std::basic_string<char, std::char_traits<char>, LargeBufferAllocator<char>> text;
    text.reserve(2 * kMappedBlockBytes);
    text.append(kMappedBlockBytes + 1, 'x');
    EXPECT_EQ(text.find_first_not_of('x'), text.npos);
}

}  // namespace
}  // namespace tw::platform
