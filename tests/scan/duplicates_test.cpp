/*
 * Exercises the duplicate finder, both through whole scans with scan_root and stage by stage with
 * make_context, walk_dir and find_duplicates sharing one ScanContext. The walk gathers candidate
 * files into the context, and find_duplicates then hashes them into DupGroups sorted by wasted
 * space. Calls on one context run in that order; several walk_dir calls add up before a single
 * find_duplicates. The tests cover the size threshold, the 500 MiB hashing limit, empty and
 * special files, hard links, overlapping roots, very deep paths, files that vanish, non-UTF-8
 * names, the progress fraction and a stop before hashing.
 */
#include "scan/duplicates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "scan/jobs.hpp"
#include "scan/walk.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;

// One mebibyte, 1048576 bytes.
constexpr uint64_t MiB = 1 << 20;
const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A path under `t` as the walk writes it (the system's separator).
std::string under(const TempDir& t, const std::string& relative) {
    // make_preferred turns the path's separators into the system's own, matching the walk's
    // spelling.
    return (t / relative).make_preferred().string();
}

// A full scan that keeps the top 20 files, with the duplicate search on and a fresh counter and
// stop flag.
ScanResult scan(const TempDir& t, double dup_min_mb) {
    return scan_root(t.str(), ScanOptions{20, dup_min_mb, false}, std::make_shared<std::atomic<uint64_t>>(0),
                     std::make_shared<std::atomic<bool>>(false));
}

TEST(FindDuplicates, IdenticalContentFormsOneGroup) {
    TempDir t;
    test::write_file(t / "a/one.bin", 10 * MiB, 'q');
    test::write_file(t / "b/two.bin", 10 * MiB, 'q');
    test::write_file(t / "c/other.bin", 10 * MiB, 'z');  // same size, other content
    test::write_file(t / "small1", 100, 'q');            // below the threshold
    test::write_file(t / "small2", 100, 'q');
    // Threshold 4 MiB: the 10 MiB files are candidates, the 100-byte ones are not.
    const ScanResult r = scan(t, 4);
    ASSERT_EQ(r.duplicates.size(), 1u);
    const DupGroup& g = r.duplicates[0];
    EXPECT_EQ(g.size, 10 * MiB);
    EXPECT_EQ(g.count, 2u);
    // Wasted space is size × (count − 1): 10 MiB × (2 − 1).
    EXPECT_EQ(g.wasted, 10 * MiB);
    EXPECT_EQ(g.hash.size(), 64u);
    // The hash is written as 64 lowercase hex digits.
    EXPECT_EQ(g.hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::vector<std::string> sorted = g.paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{under(t, "a/one.bin"), under(t, "b/two.bin")}));
    EXPECT_EQ(r.skipped_large, 0u);
}

TEST(FindDuplicates, GroupsAreOrderedByWastedSpace) {
    TempDir t;
    for (int i = 0; i < 3; ++i) test::write_file(t / ("x" + std::to_string(i)), 1000, 'x');  // wasted 2000
    for (int i = 0; i < 2; ++i) test::write_file(t / ("y" + std::to_string(i)), 5000, 'y');  // wasted 5000
    for (int i = 0; i < 2; ++i) test::write_file(t / ("z" + std::to_string(i)), 10, 'z');    // wasted 10
    // 0.0001 MiB is about 104.86 bytes, so the 1000- and 5000-byte files qualify and the 10-byte
    // ones do not.
    const ScanResult r = scan(t, 0.0001);
    ASSERT_EQ(r.duplicates.size(), 2u);  // the 10-byte files are below 0.0001 MiB
    // Groups come in falling order of wasted space: 5000 × (2 − 1) = 5000 comes before 1000 × (3 −
    // 1) = 2000.
    EXPECT_EQ(r.duplicates[0].wasted, 5000u);
    EXPECT_EQ(r.duplicates[1].wasted, 2000u);
    EXPECT_EQ(r.duplicates[1].count, 3u);
    // Paths in the order the walk met them.
    std::vector<std::string> walk_order;
    // listing_order gives the order the walk meets entries; only the x files are kept for
    // comparison.
    for (const std::string& n : test::listing_order(t.path()))
        if (n[0] == 'x') walk_order.push_back(under(t, n));
    EXPECT_EQ(r.duplicates[1].paths, walk_order);
}

TEST(FindDuplicates, FilesOver500MiBAreCountedNotHashed) {
    TempDir t;
    test::make_sparse(t / "a.img", 600 * MiB);
    test::make_sparse(t / "b.img", 600 * MiB);
    // The limit is inclusive: 500 MiB is hashed, 600 MiB is only counted in skipped_large.
    test::make_sparse(t / "c.img", 500 * MiB);  // exactly the limit: hashed
    test::make_sparse(t / "d.img", 500 * MiB);
    const ScanResult r = scan(t, 4);
    EXPECT_EQ(r.skipped_large, 2u);
    ASSERT_EQ(r.duplicates.size(), 1u);
    EXPECT_EQ(r.duplicates[0].size, 500 * MiB);
}

TEST(FindDuplicates, EmptyFilesWithZeroThresholdAndSpecialFilesNeverOpened) {
    TempDir t;
    test::write_file(t / "e1", 0);
    test::write_file(t / "sub/e2", 0);
    test::write_file(t / "sub/e3", 0);
    // Two FIFOs of size 0 are candidates too; opening one would block forever.
    test::make_fifo(t / "fifo1");
    test::make_fifo(t / "sub/fifo2");
    // A threshold of 0 and a negative one both admit files of zero bytes.
    for (double mb : {0.0, -1.0}) {
        const ScanResult r = scan(t, mb);
        // The FIFOs count as files in the walk but never join a group.
        EXPECT_EQ(r.files, 5u);
        ASSERT_EQ(r.duplicates.size(), 1u);
        // The three empty regular files form one group whose hash equals kEmptySha256, wasting 0
        // bytes.
        EXPECT_EQ(r.duplicates[0].hash, kEmptySha256);
        EXPECT_EQ(r.duplicates[0].count, 3u);
        EXPECT_EQ(r.duplicates[0].wasted, 0u);
        for (const std::string& p : r.duplicates[0].paths) EXPECT_EQ(p.find("fifo"), std::string::npos);
    }
}

TEST(FindDuplicates, HardLinksOfOneFileAreOneCandidate) {
    TempDir t;
    test::write_file(t / "original", 5000, 'h');
    test::fs::create_hard_link(t / "original", t / "link1");
    test::fs::create_directory(t / "sub");
    test::fs::create_hard_link(t / "original", t / "sub/link2");
    // Three names of one file are a single candidate, so with threshold 0 nothing is a duplicate.
    const ScanResult linked_only = scan(t, 0);
    EXPECT_TRUE(linked_only.duplicates.empty());
    // 3 links × 5000 bytes = 15000.
    EXPECT_EQ(linked_only.tree.size, 15000u);  // directory totals count every link

    test::write_file(t / "copy", 5000, 'h');
    const ScanResult with_copy = scan(t, 0);
    ASSERT_EQ(with_copy.duplicates.size(), 1u);
    // A real copy joins with the linked file as one group of two, wasting 5000 bytes.
    EXPECT_EQ(with_copy.duplicates[0].count, 2u);
    EXPECT_EQ(with_copy.duplicates[0].wasted, 5000u);
}

TEST(FindDuplicates, OverlappingRootsNeverOfferAFileAsItsOwnCopy) {
    TempDir t;
    // beach.mp4 is reached through both roots in each case but is one file, and must form no
    // group.
    test::write_file(t / "sub/holiday/beach.mp4", 5 * MiB, 'b');  // one copy only
    test::write_file(t / "sub/a.bin", 5 * MiB + 1, 'c');
    test::write_file(t / "b.bin", 5 * MiB + 1, 'c');  // a real copy of sub/a.bin
    // Paths joined by the system's rule, so that the cases hold on Windows too.
    const auto in = [](const std::string& folder, const char* name) {
        return (test::fs::path(folder) / name).string();
    };
    const std::string dir = t.str(), sub = in(dir, "sub");
    // Each case walks two overlapping roots, including the same root twice, into one context.
    const struct Case {
        std::vector<std::string> roots;
        std::vector<std::string> copies;  // the real pair, first path met first
    } cases[] = {
        {{dir, sub}, {in(sub, "a.bin"), in(dir, "b.bin")}},
        {{sub, dir}, {in(sub, "a.bin"), in(dir, "b.bin")}},
        {{dir, dir}, {in(sub, "a.bin"), in(dir, "b.bin")}},
    };
    for (const Case& c : cases) {
        // One and two threads must give the same group.
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE(c.roots[0] + " + " + c.roots[1] + ", threads " + std::to_string(threads));
            ScanContext ctx =
                make_context(ScanOptions{20, 4, false}, std::make_shared<std::atomic<uint64_t>>(0),
                             std::make_shared<std::atomic<bool>>(false));
            // The thread count is set on the context before the walks that read it.
            ctx.threads = threads;
            for (const std::string& root : c.roots) walk_dir(root, ctx);
            const std::vector<DupGroup> groups = find_duplicates(ctx);
            ASSERT_EQ(groups.size(), 1u);
            std::vector<std::string> paths = groups[0].paths;
            // Walk order within one root is the listing's; compare as sets.
            std::sort(paths.begin(), paths.end());
            std::vector<std::string> expected = c.copies;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(paths, expected);
            // 5 MiB + 1 bytes keeps the real pair above the 4 MiB threshold and gives it a size
            // unlike beach.mp4.
            EXPECT_EQ(groups[0].wasted, 5 * MiB + 1);
        }
    }
}

TEST(FindDuplicates, CopiesBeyondThePathLimitFormAGroup) {
    TempDir t;
    const test::fs::path root = t / "deep";
    const std::string folder = "folder-of-a-long-chain";
    // "f" at the top and 450 folders down (over 10,000 bytes of path), alike.
    const std::string bottom = test::make_deep_chain(root, 450, 1000, folder);
    // The bottom folder's path alone is longer than 4096 bytes.
    ASSERT_GT(bottom.size(), 4096u);

    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScanContext ctx = make_context(ScanOptions{20, 0, false}, std::make_shared<std::atomic<uint64_t>>(0),
                                       std::make_shared<std::atomic<bool>>(false));
        ctx.threads = threads;
        walk_dir(root.string(), ctx);
        const std::vector<DupGroup> groups = find_duplicates(ctx);
        ASSERT_EQ(groups.size(), 1u);
        std::vector<std::string> paths = groups[0].paths;
        std::sort(paths.begin(), paths.end());
        // Both copies are reported by their full paths, the deep one included.
        EXPECT_EQ(paths, (std::vector<std::string>{root.string() + "/f", bottom + "/f"}));

        // A root that deep is walked as any other.
        ScanContext deep_ctx =
            make_context(ScanOptions{20, 0, false}, std::make_shared<std::atomic<uint64_t>>(0),
                         std::make_shared<std::atomic<bool>>(false));
        deep_ctx.threads = threads;
        const DirNode deep = walk_dir(bottom, deep_ctx);
        EXPECT_FALSE(deep.error.has_value()) << *deep.error;
        // The deep root holds only f, one byte in size.
        EXPECT_EQ(deep.size, 1u);
        EXPECT_EQ(deep.files, 1u);
    }
    // The deep chain is taken down by its own helper.
    test::remove_deep_chain(root, folder);
}

TEST(FindDuplicates, CandidatesThatVanishOrCannotBeReadArePassedOver) {
    TempDir t;
    test::write_file(t / "a", 3000, 'v');
    test::write_file(t / "b", 3000, 'v');
    test::write_file(t / "c", 3000, 'v');
    test::write_file(t / "p", 4000, 'w');
    test::write_file(t / "q", 4000, 'w');
    ScanContext ctx = make_context(ScanOptions{20, 0, false}, std::make_shared<std::atomic<uint64_t>>(0),
                                   std::make_shared<std::atomic<bool>>(false));
    walk_dir(t.str(), ctx);
    // c and q vanish after the walk has recorded them as candidates.
    test::fs::remove(t / "c");
    test::fs::remove(t / "q");
    const std::vector<DupGroup> groups = find_duplicates(ctx);
    ASSERT_EQ(groups.size(), 1u);
    // a and b still form a group of two; p is left alone once q is gone, and no error is raised.
    EXPECT_EQ(groups[0].count, 2u);
    EXPECT_EQ(groups[0].size, 3000u);
}

TEST(FindDuplicates, NamesThatAreNotUtf8AreStillHashed) {
    TempDir t;
    // Folder and file names holding bytes 0xFF and 0xFE.
    test::write_file(t / "bad\xFF/one", 2000, 'u');
    test::write_file(t / "bad\xFF/two\xFE", 2000, 'u');
    const ScanResult r = scan(t, 0);
    ASSERT_EQ(r.duplicates.size(), 1u);
    EXPECT_EQ(r.duplicates[0].count, 2u);
}

TEST(FindDuplicates, TheFractionReadRunsOnceFromNothingToTheWhole) {
    TempDir t;
    // The first stage reads the small files whole and samples the large
    // ones; the second reads the two large copies whole. The bytes planned
    // and read are sampled all the while: the fraction never falls back
    // (it froze at 100 % once the second stage added to the plan).
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(100000 + i);
        // Each small file is 60000 s bytes plus a six-digit number, 60006 bytes, and no two are
        // alike.
        test::write_text(t / "small" / number, std::string(60000, 's') + number);
    }
    test::write_file(t / "large/a", 12 * MiB, 'L');
    test::write_file(t / "large/b", 12 * MiB, 'L');
    ScanContext ctx = make_context(ScanOptions{20, 0, false}, std::make_shared<std::atomic<uint64_t>>(0),
                                   std::make_shared<std::atomic<bool>>(false), make_scan_status());
    walk_dir(t.str(), ctx);
    std::atomic<bool> done{false};
    std::vector<DupGroup> groups;
    std::thread finder([&] {
        groups = find_duplicates(ctx);
        done.store(true);
    });
    double highest = 0;
    double lowest_after_highest = 1;
    size_t samples = 0;
    while (!done.load()) {
        const uint64_t planned = ctx.status->bytes_to_hash();
        const uint64_t hashed = ctx.status->bytes_hashed(planned);
        // Until anything is planned the fraction has no meaning, so the loop just polls again.
        if (planned == 0) continue;
        const double fraction = static_cast<double>(hashed) / static_cast<double>(planned);
        ++samples;
        // lowest_after_highest resets at each new high, so it tracks the deepest fall since the
        // highest fraction seen.
        if (fraction >= highest) {
            highest = fraction;
            lowest_after_highest = fraction;
        }
        lowest_after_highest = std::min(lowest_after_highest, fraction);
        // A fall of over one percent fails the test, so sampling stops early.
        if (highest - lowest_after_highest > 0.01) break;
    }
    finder.join();
    EXPECT_GT(samples, 0u);
    EXPECT_LE(highest - lowest_after_highest, 0.01)
        << "fell from " << highest << " to " << lowest_after_highest;
    const uint64_t planned = ctx.status->bytes_to_hash();
    EXPECT_EQ(ctx.status->bytes_hashed(planned), planned);
    // Worked plan: 300 × 60006 = 18001800 small bytes, 2 × 12582912 = 25165824 bytes read whole,
    // and 2 × 8192 = 16384 sampled, 43184008 in all.
    EXPECT_EQ(planned, 300 * 60006 + 2 * 12 * MiB + 2 * 8192);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size, 12 * MiB);
}

TEST(FindDuplicates, StopBeforeHashingReturnsNothing) {
    TempDir t;
    test::write_file(t / "a", 3000, 'v');
    test::write_file(t / "b", 3000, 'v');
    ScanContext ctx = make_context(ScanOptions{20, 0, false}, std::make_shared<std::atomic<uint64_t>>(0),
                                   std::make_shared<std::atomic<bool>>(false));
    walk_dir(t.str(), ctx);
    // The stop flag is set after the walk, so find_duplicates is entered already stopped.
    ctx.stop->store(true);
    EXPECT_TRUE(find_duplicates(ctx).empty());
}

}  // namespace
}  // namespace tw::scan
