/*
 * Tests the scan job entry points. scan_root handles one folder and scan_roots handles several,
 * and the tests check their counts and the top-file and duplicate lists that the options turn on
 * or off. They also check how several roots are gathered under one summary node, and how a stop
 * raised from another thread leaves later roots out. Each test builds its files in a fresh TempDir
 * and gives every scan a new counter and cancel flag.
 */
#include "scan/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;

// Each call makes a fresh counter and cancel flag, so one scan's count or stop never carries into
// the next.
AppCounter counter() { return make_counter(); }
AppCancel stop_flag() { return make_cancel(); }

TEST(ScanJobs, OneRootResult) {
    TempDir t;
    test::write_file(t / "a/b/c", 10);
    test::write_file(t / "a/d", 20);
    test::write_file(t / "e/f", 5000, 'x');
    test::write_file(t / "e/g", 5000, 'x');
    // Four files in a, a/b and e. The two 5000-byte files in e are both filled with 'x', while c
    // (10) and d (20) differ in size from everything else.
    const ScanResult r = scan_root(t.str(), ScanOptions{20, 0.001, false}, counter(), stop_flag());
    EXPECT_EQ(r.root, t.str());
    EXPECT_EQ(r.tree.path, r.root);
    EXPECT_EQ(r.files, 4u);
    EXPECT_EQ(r.files, r.tree.files);
    // r.dirs counts the root folder itself, while the tree's dirs count only the folders below it:
    // root, a, a/b and e make 4, and the tree holds 3.
    EXPECT_EQ(r.dirs, r.tree.dirs + 1);
    EXPECT_EQ(r.dirs, 4u);
    EXPECT_EQ(r.top_files.size(), 4u);
    EXPECT_EQ(r.duplicates.size(), 1u);
    EXPECT_FALSE(r.cancelled);
    EXPECT_LT(r.elapsed_ms, 60'000u);

    // With these options both lists stay empty and nothing is skipped as large, yet the tree still
    // totals every byte: 10 + 20 + 5000 + 5000 = 10030.
    const ScanResult bare = scan_root(t.str(), ScanOptions{0, 4, true}, counter(), stop_flag());
    EXPECT_TRUE(bare.top_files.empty());
    EXPECT_TRUE(bare.duplicates.empty());
    EXPECT_EQ(bare.skipped_large, 0u);
    EXPECT_EQ(bare.tree.size, 10030u);
}

TEST(ScanJobs, SeveralRootsAreSortedBySizeWithGivenOrderForTies) {
    TempDir t;
    test::write_file(t / "small/f", 10);
    test::write_file(t / "large/f", 30);
    test::write_file(t / "tie1/f", 10);
    const ScanResult r = scan_roots({(t / "small").string(), (t / "large").string(), (t / "tie1").string()},
                                    ScanOptions{}, counter(), stop_flag());
    EXPECT_EQ(r.root, "<multi-root>");
    EXPECT_EQ(r.tree.path, "<multi-root>");
    EXPECT_EQ(r.tree.name, "多路径汇总");
    EXPECT_FALSE(r.tree.error.has_value());
    // Children come largest first: large (30) leads, then small and tie1 at 10 each keep the order
    // they were given in.
    ASSERT_EQ(r.tree.children.size(), 3u);
    EXPECT_EQ(r.tree.children[0].path, (t / "large").string());
    EXPECT_EQ(r.tree.children[1].path, (t / "small").string());
    EXPECT_EQ(r.tree.children[2].path, (t / "tie1").string());
    EXPECT_EQ(r.tree.size, 50u);
    EXPECT_EQ(r.tree.files, 3u);
    // Each root counts as one folder under the summary node, and r.dirs adds nothing for the
    // summary node itself: 3 here, not 4.
    EXPECT_EQ(r.tree.dirs, 3u);
    EXPECT_EQ(r.dirs, 3u);
}

TEST(ScanJobs, SeveralRootsEdgeCases) {
    TempDir t;
    test::write_file(t / "x/f", 7);
    const std::string x = (t / "x").string();

    // Even a single root is put under the summary node rather than becoming the result's root.
    const ScanResult one = scan_roots({x}, ScanOptions{}, counter(), stop_flag());
    EXPECT_EQ(one.root, "<multi-root>");
    ASSERT_EQ(one.tree.children.size(), 1u);
    EXPECT_EQ(one.tree.children[0].size, 7u);

    // The same path given twice is not merged: it is scanned, listed and counted twice.
    const ScanResult twice = scan_roots({x, x}, ScanOptions{}, counter(), stop_flag());
    EXPECT_EQ(twice.tree.children.size(), 2u);
    EXPECT_EQ(twice.files, 2u);

    const ScanResult none = scan_roots({}, ScanOptions{}, counter(), stop_flag());
    EXPECT_TRUE(none.tree.children.empty());
    EXPECT_EQ(none.dirs, 0u);

    // A root that does not exist still gets a child node, named after its last path part and
    // carrying an error. It counts one error, and only x adds to dirs.
    const ScanResult missing = scan_roots({x, t.str() + "/gone"}, ScanOptions{}, counter(), stop_flag());
    ASSERT_EQ(missing.tree.children.size(), 2u);
    const DirNode& gone = missing.tree.children[1];
    EXPECT_EQ(gone.path, t.str() + "/gone");
    EXPECT_EQ(gone.name, "gone");
    EXPECT_EQ(gone.error, "路径不存在");
    EXPECT_EQ(missing.errors, 1u);
    EXPECT_EQ(missing.dirs, 1u);
}

TEST(ScanJobs, StopDuringTheFirstRootLeavesTheRestOut) {
    TempDir t;
    for (int i = 0; i < 30000; ++i)
        test::write_file(t / "first" / ("s" + std::to_string(i % 20)) / std::to_string(i), 0);
    test::write_file(t / "second/f", 1);
    test::write_file(t / "third/f", 1);
    AppCounter files = counter();
    AppCancel stop = stop_flag();
    // The stopper watches the same counter the scan increments, and sets the flag once 5000 files
    // are counted, well inside the 30000 files of the first root.
    std::thread stopper([&] {
        while (files->load() < 5000) std::this_thread::yield();
        stop->store(true);
    });
    const ScanResult r = scan_roots({(t / "first").string(), (t / "second").string(), (t / "third").string()},
                                    ScanOptions{20, 0, false}, files, stop);
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    // Only the root in progress is in the tree, marked with the stop error; the roots after it are
    // left out.
    ASSERT_EQ(r.tree.children.size(), 1u);
    EXPECT_EQ(r.tree.children[0].error, "已停止");
    EXPECT_TRUE(r.duplicates.empty());
    EXPECT_LT(r.files, 30000u);
}

}  // namespace
}  // namespace tw::scan
