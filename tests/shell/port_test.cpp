/*
 * default_ports gives nine ports. Eight are consecutive in the range from kDefaultPortFirst,
 * starting at the user number modulo the range size and wrapping at the end. For example, user
 * 7998 gives 28998 and 28999, then 21000 to 21005. The same user always gets the same list.
 */
#include "shell/browser/port.hpp"

#include <gtest/gtest.h>

namespace tw::shell {
namespace {

TEST(DefaultPorts, TheUsersOwnThenItsNeighboursInTheRangeThenAnyFreeOne) {
    struct Case {
        uint32_t user;
        uint16_t first;
        uint16_t last_in_range;
    };
    const Case cases[] = {
        {0, 21000, 21007},
        {1000, 22000, 22007},
        // The range wraps round at its end, and user numbers beyond it fold in.
        {7998, 28998, 21005},
        {8000 + 1000, 22000, 22007},
        {4294967295u, 28295, 28302},
    };
    for (const Case& c : cases) {
        const std::vector<uint16_t> ports = default_ports(c.user);
        ASSERT_EQ(ports.size(), 9u) << c.user;
        EXPECT_EQ(ports.front(), c.first) << c.user;
        // The ninth entry, 0, comes after the eight range ports and stands for any free port.
        EXPECT_EQ(ports.back(), 0) << c.user;
        for (size_t i = 0; i + 1 < ports.size(); ++i) {
            EXPECT_GE(ports[i], kDefaultPortFirst) << c.user;
            EXPECT_LT(ports[i], kDefaultPortFirst + kDefaultPortCount) << c.user;
        }
        EXPECT_EQ(ports[7], c.last_in_range) << c.user;
        EXPECT_EQ(default_ports(c.user), ports) << "the same every time";
    }
}

}  // namespace
}  // namespace tw::shell
