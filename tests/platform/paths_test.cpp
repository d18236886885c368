/*
 * Checks folder_to_list on POSIX paths. An empty request takes the given current folder, and
 * trailing slashes are cut. The parent is the path up to its last separator, and the root has
 * none. A relative path or an embedded NUL is refused with a fixed message.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

namespace tw::platform {
namespace {

TEST(FolderToList, PathAndParent) {
    using namespace std::string_literals;
    struct Case {
        std::string requested;
        const char* path;    // nullptr: refused with `error`
        const char* parent;  // nullptr: none
        const char* error = "";
    };
    const Case cases[] = {
        {"", "/home/u", "/home"},
        {"/", "/", nullptr},
        {"///", "/", nullptr},
        {"/a", "/a", "/"},
        {"/a/b//", "/a/b", "/a"},
        {"/a//b", "/a//b", "/a"},
        {"a/b", nullptr, nullptr, "路径必须是绝对路径: a/b"},
        {"/a\0b"s, nullptr, nullptr, "路径含有 NUL 字符"},
    };
    for (const Case& c : cases) {
        // The current folder is passed with a trailing slash, which is cut like any other, giving
        // "/home/u". An inner double slash stays in the path, while the parent drops it along with
        // the last name.
        auto r = folder_to_list(c.requested, "/home/u/");
        if (!c.path) {
            ASSERT_FALSE(r) << c.requested;
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << c.requested << ": " << r.error();
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->parent, c.parent ? std::optional<std::string>(c.parent) : std::nullopt) << c.requested;
    }
    // A relative current folder is refused when the request is empty.
    EXPECT_FALSE(folder_to_list("", "relative"));
}

}  // namespace
}  // namespace tw::platform
