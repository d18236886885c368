#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dir_stack.hpp"
#include "platform/files.hpp"
#include "support/fixture.hpp"

namespace tw::platform {
namespace {

using test::TempDir;

// Every entry below the root as "relative path|kind|size", walked with a
// stack that may keep only `open_limit` descriptors open.
std::vector<std::string> walk_all(const std::string& root, size_t open_limit) {
    std::vector<std::string> out;
    DirStack stack(open_limit);
    if (!stack.push_root(root)) return out;
    std::vector<std::string> prefix{""};
    DirEntry e;
    for (;;) {
        const NextStatus status = stack.next(e);
        if (status == NextStatus::end) {
            stack.pop();
            prefix.pop_back();
            if (prefix.empty()) break;
            continue;
        }
        if (status == NextStatus::failed) {
            out.push_back(prefix.back() + "|failed");
            continue;
        }
        const std::string rel = prefix.back() + "/" + std::string(e.name);
        const char* kind = e.kind == EntryKind::file ? "file" : e.kind == EntryKind::directory ? "dir" : "skipped";
        out.push_back(rel + "|" + kind + "|" + std::to_string(e.size));
        if (e.kind == EntryKind::directory) {
            if (stack.push_child(e.name))
                prefix.push_back(rel);
            else
                out.push_back(rel + "|unopened");
        }
    }
    return out;
}

std::vector<std::string> reference(const test::fs::path& root) {
    std::vector<std::string> out;
    for (auto it = test::fs::recursive_directory_iterator(root); it != test::fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().string().substr(root.string().size());
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        if (S_ISLNK(st.st_mode))
            out.push_back(rel + "|skipped|0");
        else if (S_ISDIR(st.st_mode))
            out.push_back(rel + "|dir|0");
        else
            out.push_back(rel + "|file|" + std::to_string(st.st_size));
    }
    return out;
}

TEST(DirStack, FewOpenDescriptorsGiveTheSameListingInTheSameOrder) {
    TempDir t;
    // A wide folder whose listing spans several reads, with subfolders met
    // part-way through it, and chains deeper than the descriptor limit.
    for (int i = 0; i < 3000; ++i) test::write_file(t / "wide" / ("file-with-a-longish-name-" + std::to_string(i)), static_cast<uint64_t>(i % 17));
    for (int i = 0; i < 20; ++i) test::write_file(t / "wide" / ("sub" + std::to_string(i)) / "a/b/c/leaf", static_cast<uint64_t>(i));
    for (int i = 0; i < 4; ++i) test::write_file(t / ("chain" + std::to_string(i)) / "1/2/3/4/5/6/7/8/f", 1);
    test::fs::create_symlink("wide", t / "link");

    const std::vector<std::string> roomy = walk_all(t.str(), 128);
    EXPECT_EQ(walk_all(t.str(), 2), roomy);
    EXPECT_EQ(walk_all(t.str(), 3), roomy);
    std::vector<std::string> sorted = roomy, expected = reference(t.path());
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted.size(), expected.size());
    std::vector<std::string> only_walk, only_ref;
    std::set_difference(sorted.begin(), sorted.end(), expected.begin(), expected.end(), std::back_inserter(only_walk));
    std::set_difference(expected.begin(), expected.end(), sorted.begin(), sorted.end(), std::back_inserter(only_ref));
    EXPECT_EQ(only_walk, std::vector<std::string>{});
    EXPECT_EQ(only_ref, std::vector<std::string>{});
}

TEST(DirStack, ErrorTextsCarryTheSystemNumber) {
    EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    DirStack stack;
    auto r = stack.push_root("/definitely/not/here");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tw::platform
