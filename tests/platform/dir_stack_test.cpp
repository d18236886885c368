/*
 * Tests directory listing. open_dir, DirReader and open_child_dir are walked by hand, and the
 * result is compared with a recursive iterator plus lstat. Also tested are on_another_mount, a
 * bind mount inside the tree, and os_error_text. walk_all keeps a stack of open levels and reads
 * from the top one until it ends, then resumes its parent. Both walk_all and reference produce
 * lines of the form "path|kind|size", so the two listings can be compared as sorted sets. list_one
 * reads a single folder through the same reader.
 */
#include "platform/dir_stack.hpp"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/files.hpp"
#include "support/fixture.hpp"

namespace tw::platform {
namespace {

using test::TempDir;

// Every entry below the root as "relative path|kind|size", in a depth-first
// walk that opens each folder relative to its parent.
std::vector<std::string> walk_all(const std::string& root) {
    std::vector<std::string> out;
    auto opened = open_dir(root);
    if (!opened) return out;
    // Each Level owns its open folder handle and the reader started on it. reader.start runs only
    // after dir has been moved into the Level, so it is given the handle the Level keeps.
    struct Level {
        OpenDir dir;
        DirReader reader;
        std::string prefix;
    };
    std::vector<std::unique_ptr<Level>> levels;
    auto enter = [&](OpenDir dir, std::string prefix) {
        auto level = std::make_unique<Level>();
        level->dir = std::move(dir);
        level->prefix = std::move(prefix);
        level->reader.start(level->dir);
        levels.push_back(std::move(level));
    };
    // The root gets an empty prefix, so every line starts with '/', matching the suffix that
    // reference cuts from its paths.
    enter(std::move(*opened), "");
    DirEntry e;
    while (!levels.empty()) {
        Level& top = *levels.back();
        const NextStatus status = top.reader.next(e);
        // At end, the level is popped and the loop goes back to the parent's reader where it
        // stopped. This gives the walk its depth-first order.
        if (status == NextStatus::end) {
            levels.pop_back();
            continue;
        }
        // A failed read is recorded as a line of its own, and reading continues with the same
        // reader.
        if (status == NextStatus::failed) {
            out.push_back(top.prefix + "|failed");
            continue;
        }
        const std::string rel = top.prefix + "/" + std::string(e.name);
        const char* kind = e.kind == EntryKind::file        ? "file"
                           : e.kind == EntryKind::directory ? "dir"
                                                            : "skipped";
        out.push_back(rel + "|" + kind + "|" + std::to_string(e.size));
        if (e.kind != EntryKind::directory) continue;
        // Only directories are entered. The child is opened relative to top.dir, with the dev, ino
        // and uid the listing reported. A refusal is recorded as "unopened" instead of entered.
        auto child = open_child_dir(top.dir, e.name, ListedDir{e.dev, e.ino, e.uid}, false);
        if (!child) {
            out.push_back(rel + "|unopened");
            continue;
        }
        // The new level goes on top, so its entries are read before the rest of the parent's.
        enter(std::move(*child), rel);
    }
    return out;
}

std::vector<std::string> reference(const test::fs::path& root) {
    std::vector<std::string> out;
    for (auto it = test::fs::recursive_directory_iterator(root);
         it != test::fs::recursive_directory_iterator(); ++it) {
        // Cutting off the root's length leaves a leading '/' on each relative path.
        const std::string rel = it->path().string().substr(root.string().size());
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        // lstat classes the link itself rather than its target. A symlink counts as skipped with
        // size 0, and directories also report size 0, as in walk_all.
        if (S_ISLNK(st.st_mode))
            out.push_back(rel + "|skipped|0");
        else if (S_ISDIR(st.st_mode))
            out.push_back(rel + "|dir|0");
        else
            out.push_back(rel + "|file|" + std::to_string(st.st_size));
    }
    return out;
}

TEST(Listing, EveryEntryWithItsKindAndSize) {
    TempDir t;
    // A wide folder whose listing spans several reads, with subfolders met
    // part-way through it, and chains.
    for (int i = 0; i < 3000; ++i)
        test::write_file(t / "wide" / ("file-with-a-longish-name-" + std::to_string(i)),
                         static_cast<uint64_t>(i % 17));
    // Each subfolder goes four levels deep, so walk_all opens children while the wide folder's
    // reader is still part-way through its listing.
    for (int i = 0; i < 20; ++i)
        test::write_file(t / "wide" / ("sub" + std::to_string(i)) / "a/b/c/leaf", static_cast<uint64_t>(i));
    for (int i = 0; i < 4; ++i) test::write_file(t / ("chain" + std::to_string(i)) / "1/2/3/4/5/6/7/8/f", 1);
    // link points at wide. Both sides list it once as skipped and list nothing beneath it.
    test::fs::create_symlink("wide", t / "link");

    const std::vector<std::string> roomy = walk_all(t.str());
    std::vector<std::string> sorted = roomy, expected = reference(t.path());
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    // The lines are sorted because the walk order follows the directory order. The two differences
    // then name exactly the lines found on only one side.
    EXPECT_EQ(sorted.size(), expected.size());
    std::vector<std::string> only_walk, only_ref;
    std::set_difference(sorted.begin(), sorted.end(), expected.begin(), expected.end(),
                        std::back_inserter(only_walk));
    std::set_difference(expected.begin(), expected.end(), sorted.begin(), sorted.end(),
                        std::back_inserter(only_ref));
    EXPECT_EQ(only_walk, std::vector<std::string>{});
    EXPECT_EQ(only_ref, std::vector<std::string>{});
}

// The entries of one folder as "name|kind", sorted, as the one-folder
// listing of the parallel walk reports them.
std::vector<std::string> list_one(const std::string& dir) {
    std::vector<std::string> out;
    auto opened = open_dir(dir);
    if (!opened) return out;
    DirReader reader;
    reader.start(*opened);
    DirEntry e;
    while (reader.next(e) == NextStatus::entry)
        out.push_back(std::string(e.name) + (e.kind == EntryKind::directory ? "|dir"
                                             : e.kind == EntryKind::file    ? "|file"
                                                                            : "|skipped"));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Listing, AnotherMountIsToldByItsMountWhereDevicesCannotTell) {
    // plain has no mount id, so only the device number can separate mounts. The last case shows
    // that a mount id on just one side also leaves the decision to the device.
    const MountPlace plain{7, std::nullopt};
    const struct Case {
        MountPlace parent, child;
        bool other;
    } cases[] = {
        {{7, 1}, {7, 1}, false},
        {{7, 1}, {7, 2}, true},  // a bind mount of the same file system
        {{7, 1}, {9, 1}, true},  // a subvolume with a device of its own on the same mount
        {{7, 1}, {9, 2}, true},
        {plain, {7, std::nullopt}, false},  // no mount ids: the device decides
        {plain, {9, std::nullopt}, true},
        {plain, {7, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(on_another_mount(c.parent, c.child), c.other) << c.child.dev;
}

TEST(Listing, ABindMountInsideTheTreeIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir t;
    test::write_file(t / "elsewhere/x", 3);
    test::write_file(t / "tree/own", 5);
    test::fs::create_directories(t / "tree/inner");
    const std::string target = (t / "tree/inner").string();
    // Binding elsewhere onto tree/inner puts x under the tree on the same file system, so its
    // device alone does not show it as another mount.
    if (::mount((t / "elsewhere").c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here: " << strerror(errno);
    // The destructor detaches the mount, so it is lifted even when an assertion returns early. It
    // runs before TempDir's destructor, because unmount is declared after t.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{target};
    ASSERT_TRUE(test::fs::exists(t / "tree/inner/x"));  // the same file system, reached twice

    std::vector<std::string> walked = walk_all((t / "tree").string());
    std::sort(walked.begin(), walked.end());
    // inner is listed as skipped with size 0 and is not entered, so x does not appear. list_one
    // reports the same kinds.
    EXPECT_EQ(walked, (std::vector<std::string>{"/inner|skipped|0", "/own|file|5"}));
    EXPECT_EQ(list_one((t / "tree").string()), (std::vector<std::string>{"inner|skipped", "own|file"}));
    // Walked from inside, the mount is the walk's own.
    EXPECT_EQ(walk_all(target), std::vector<std::string>{"/x|file|3"});
}

TEST(Listing, ErrorTextsCarryTheSystemNumber) {
    // The text is the system's message followed by the error number in parentheses, and open_dir
    // returns that same text as its error.
    EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    auto r = open_dir("/definitely/not/here");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tw::platform
