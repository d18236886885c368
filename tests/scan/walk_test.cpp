/*
 * Tests for walk_dir on real temporary trees: each test writes files and folders, walks them with
 * a fresh ScanContext, and compares the returned DirNode tree with the context's counters, type
 * totals, largest files and candidates. Independent helpers sum sizes with lstat and check the
 * parent and child invariants across the whole tree. One test also compares walks with one and
 * four threads. The cases cover skip lists, links, times before 1970, names that are not UTF-8,
 * roots that cannot be listed, a chain 10,000 levels deep, a stop in the middle of a walk and a
 * second mounted file system.
 */
#include "scan/walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "result/tree_stream.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;
using test::fs::path;

// The tree with every node's full path.
DirNode spelled_out(DirNode tree) {
    spell_out_paths(tree);
    return tree;
}

// The first option bounds how many largest files are kept, as the runs with 2, 0 and 100 in
// LargestFilesKeepWalkOrderAmongEqualSizes show; the counter starts at zero and the stop flag at
// false.
ScanContext context(ScanOptions options = {20, 4.0, false}) {
    return make_context(options, std::make_shared<std::atomic<uint64_t>>(0),
                        std::make_shared<std::atomic<bool>>(false));
}

// Checks the invariants that hold between a node and its children, for
// every node of the tree, and returns the number of nodes.
size_t check_invariants(const DirNode& root) {
    // Depth-first with an explicit stack; the order of visits does not affect these checks.
    std::vector<const DirNode*> pending{&root};
    size_t nodes = 0;
    while (!pending.empty()) {
        const DirNode& n = *pending.back();
        pending.pop_back();
        ++nodes;
        uint64_t size = 0, files = 0, dirs = 0, modified = 0;
        for (const DirNode& c : n.children) {
            size += c.size;
            files += c.files;
            // A node's own files can make size and files exceed its children's sums, but dirs must
            // match exactly: each child plus all the folders below it.
            dirs += c.dirs + 1;
            modified = std::max(modified, c.modified);
            pending.push_back(&c);
        }
        EXPECT_GE(n.size, size) << n.path;
        EXPECT_GE(n.files, files) << n.path;
        EXPECT_EQ(n.dirs, dirs) << n.path;
        EXPECT_GE(n.modified, modified) << n.path;
        // A stopped node keeps its children in listing order, so size order is checked only for
        // nodes that were not stopped.
        if (n.error != "已停止") {
            for (size_t i = 1; i < n.children.size(); ++i)
                EXPECT_GE(n.children[i - 1].size, n.children[i].size) << n.path;
        }
    }
    // One per node, so a caller can compare it with ctx.dirs.
    return nodes;
}

// Apparent sizes of every file below `root`, links and their targets excluded.
uint64_t apparent_total(const path& root) {
    uint64_t total = 0;
    for (auto it = test::fs::recursive_directory_iterator(root);
         it != test::fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        // lstat does not follow links, and a path it cannot stat is left out.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

// Bytes allocated for every file below `root`, links excluded.
uint64_t allocated_total(const path& root) {
    uint64_t total = 0;
    for (auto it = test::fs::recursive_directory_iterator(root);
         it != test::fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // st_blocks counts 512-byte units, whatever the file system's block size.
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) total += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return total;
}

// First child with that display name, or null; a child whose name was not valid text has an empty
// name and cannot be found this way.
const DirNode* child_named(const DirNode& n, const std::string& name) {
    for (const DirNode& c : n.children)
        if (c.name == name) return &c;
    return nullptr;
}

TEST(WalkDir, TotalsOfASmallTree) {
    TempDir t;
    test::write_file(t / "a.txt", 5);
    test::write_file(t / "sub/b.txt", 7);
    ScanContext ctx = context();
    const DirNode root = spelled_out(walk_dir(t.str(), ctx));
    EXPECT_EQ(root.path, t.str());
    EXPECT_EQ(root.name, t.path().filename().string());
    EXPECT_EQ(root.size, 12u);
    EXPECT_EQ(root.files, 2u);
    // dirs counts folders below the node, so the root shows 1, while ctx.dirs counts the root too
    // and shows 2.
    EXPECT_EQ(root.dirs, 1u);
    EXPECT_FALSE(root.error.has_value());
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].path, t.str() + "/sub");
    EXPECT_EQ(root.children[0].size, 7u);
    EXPECT_EQ(root.children[0].files, 1u);
    EXPECT_EQ(root.children[0].dirs, 0u);
    EXPECT_EQ(ctx.dirs, 2u);
    EXPECT_EQ(ctx.files, 2u);
    // The shared counter goes up once per file, in step with ctx.files.
    EXPECT_EQ(ctx.counter->load(), 2u);
    EXPECT_EQ(ctx.errors, 0u);
}

TEST(WalkDir, DiskUsageAndTotalsPerType) {
    TempDir t;
    test::write_file(t / "a.TXT", 5);
    test::write_file(t / "b.txt", 7);
    test::write_file(t / ".bashrc", 3);
    test::write_file(t / "noext", 2);
    test::write_file(t / "sub/c.tar.Gz", 11);
    test::write_file(t / "sub/d.", 1);
    test::write_file(t / "sub/..e", 4);
    test::make_sparse(t / "sub/disk.img", 1 << 20);
    test::fs::create_symlink(t / "a.TXT", t / "link.txt");
    for (unsigned threads : {1u, 4u}) {
        ScanContext ctx = context();
        ctx.threads = threads;
        const DirNode root = walk_dir(t.str(), ctx);
        EXPECT_EQ(root.disk, allocated_total(t.path()));
        ASSERT_EQ(root.children.size(), 1u);
        EXPECT_EQ(root.children[0].disk, allocated_total(t / "sub"));
        // The sparse 1 MiB image allocates less than its size, so the subfolder's disk use stays
        // below 1 MiB.
        EXPECT_LT(root.children[0].disk, uint64_t{1} << 20);
        // The extension is lowercased and taken after the last dot: .bashrc, noext and d. fall
        // under the empty type (3+2+1=6 bytes, 3 files), ..e under e, and the link adds nothing to
        // txt (5+7=12); types are ordered by size.
        const std::vector<TypeTotal> expected = {
            {"img", 1 << 20, 1, 0}, {"txt", 12, 2, 0}, {"gz", 11, 1, 0}, {"", 6, 3, 0}, {"e", 4, 1, 0}};
        std::vector<TypeTotal> types = ctx.types.take();
        uint64_t disk = 0;
        // Allocation depends on the file system, so each type's disk figure is zeroed before
        // comparing and only their sum is checked against the root.
        for (TypeTotal& type : types) {
            disk += type.disk;
            type.disk = 0;
        }
        EXPECT_EQ(types, expected) << threads << " threads";
        EXPECT_EQ(disk, root.disk);
    }
}

TEST(WalkDir, WiderTreeKeepsInvariantsAndMatchesApparentSizes) {
    TempDir t;
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 5; ++f)
            test::write_file(
                t / ("d" + std::to_string(d)) / ("x" + std::to_string(d % 3)) / ("f" + std::to_string(f)),
                static_cast<uint64_t>(d * 100 + f));
    // A 3 GiB sparse file has an apparent size above a signed 32-bit value while using almost no
    // disk.
    test::make_sparse(t / "big.img", 3ull << 30);
    test::make_fifo(t / "pipe");
    test::write_file(t / "empty/nothing/below/x", 0);
    test::fs::create_directory(t / "no-files");
    ScanContext ctx = context();
    // A trailing slash on the root stays in root.path, and children are joined to it without
    // doubling the slash.
    const DirNode root = spelled_out(walk_dir(t.str() + "/", ctx));
    EXPECT_EQ(root.path, t.str() + "/");
    EXPECT_EQ(root.children.front().path, t.str() + "/" + root.children.front().name);
    EXPECT_EQ(root.size, apparent_total(t.path()));
    EXPECT_EQ(root.files, ctx.files);
    // root.dirs leaves out the root itself, and ctx.dirs includes it.
    EXPECT_EQ(root.dirs + 1, ctx.dirs);
    EXPECT_EQ(check_invariants(root), ctx.dirs);
    const DirNode* empty = child_named(root, "empty");
    ASSERT_NE(empty, nullptr);
    // A folder with no files of its own takes its modified time from below, here two levels down.
    EXPECT_EQ(empty->modified, empty->children[0].children[0].modified);
}

TEST(WalkDir, EqualSizedChildrenKeepListingOrder) {
    TempDir t;
    for (const char* name : {"p", "q", "r", "s", "u"}) test::write_file(t / name / "f", 10);
    test::write_file(t / "big/f", 50);
    test::write_file(t / "mid/f", 20);
    ScanContext ctx = context();
    const DirNode root = walk_dir(t.str(), ctx);
    // The 50- and 20-byte folders come first; the five 10-byte folders tie and must keep the order
    // the directory lists them in, not name order.
    std::vector<std::string> expected = {"big", "mid"};
    for (const std::string& n : test::listing_order(t.path()))
        if (n != "big" && n != "mid") expected.push_back(n);
    std::vector<std::string> got;
    for (const DirNode& c : root.children) got.push_back(c.name);
    EXPECT_EQ(got, expected);
}

TEST(WalkDir, LargestFilesKeepWalkOrderAmongEqualSizes) {
    TempDir t;
    for (const char* name : {"a", "b", "c", "d"}) test::write_file(t / name, 1);
    const std::vector<std::string> order = test::listing_order(t.path());
    const uint64_t sizes[] = {5, 9, 9, 7};
    // Sizes are assigned in listing order, so the two 9-byte files are second and third in walk
    // order and must keep that order in the top two.
    for (size_t i = 0; i < 4; ++i) test::write_file(t / order[i], sizes[i]);

    ScanContext ctx = context({2, 4.0, false});
    walk_dir(t.str(), ctx);
    const std::vector<FileEntry> top = largest_files(ctx);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, order[1]);
    EXPECT_EQ(top[1].name, order[2]);
    EXPECT_EQ(top[0].path, t.str() + "/" + order[1]);
    EXPECT_EQ(top[0].size, 9u);

    ScanContext none = context({0, 4.0, false});
    walk_dir(t.str(), none);
    // A limit of 0 keeps no largest files at all.
    EXPECT_TRUE(largest_files(none).empty());

    ScanContext all = context({100, 4.0, false});
    walk_dir(t.str(), all);
    std::vector<uint64_t> got;
    for (const FileEntry& f : largest_files(all)) got.push_back(f.size);
    EXPECT_EQ(got, (std::vector<uint64_t>{9, 9, 7, 5}));
}

TEST(WalkDir, SkipListMatchesExactNamesAtEveryDepth) {
    TempDir t;
    test::write_file(t / "System Volume Information/f", 100);
    test::write_file(t / "system volume information/f", 1);
    test::write_file(t / "deep/WindowsApps/f", 100);
    test::write_file(t / "deep/$Recycle.Bin", 100);  // a file of a skipped name
    test::write_file(t / "deep/$recycle.bin", 2);
    ScanContext ctx = context();
    const DirNode root = walk_dir(t.str(), ctx);
    // Skipped names match case exactly: 'System Volume Information', WindowsApps deep down and
    // '$Recycle.Bin' as a plain file are all passed over, while their lower-case twins (1 and 2
    // bytes) count, giving size 3, two files, and dirs 2 for 'system volume information' and
    // 'deep'.
    EXPECT_EQ(root.size, 3u);
    EXPECT_EQ(root.files, 2u);
    EXPECT_EQ(root.dirs, 2u);
    EXPECT_NE(child_named(root, "system volume information"), nullptr);
    EXPECT_EQ(child_named(root, "System Volume Information"), nullptr);
}

TEST(WalkDir, LinksAreNeitherFollowedNorCounted) {
    TempDir t;
    TempDir outside;
    test::write_file(t / "a/file", 4);
    test::write_file(outside / "huge", 1000);
    test::fs::create_directory_symlink(t.path(), t / "a/loop");             // back to an ancestor
    test::fs::create_directory_symlink(outside.path(), t / "a/elsewhere");  // out of the tree
    test::fs::create_symlink(outside / "huge", t / "a/file-link");
    test::fs::create_symlink(t / "missing", t / "dangling");
    ScanContext ctx = context();
    const DirNode root = walk_dir(t.str(), ctx);
    EXPECT_EQ(root.size, 4u);
    EXPECT_EQ(root.files, 1u);
    EXPECT_EQ(root.dirs, 1u);
    // Links, even a dangling one, are neither counted nor errors.
    EXPECT_EQ(ctx.errors, 0u);

    // A root that is itself a link is walked through.
    test::fs::create_directory_symlink(t / "a", outside / "to-a");
    ScanContext via_link = context();
    // Only links met inside the walk are skipped; a link given as the root is opened through, and
    // the root takes the link's name.
    const DirNode linked = walk_dir((outside / "to-a").string(), via_link);
    EXPECT_EQ(linked.size, 4u);
    EXPECT_EQ(linked.name, "to-a");
}

TEST(WalkDir, TimesBefore1970CountAsZero) {
    TempDir t;
    test::write_file(t / "new", 1);
    test::write_file(t / "old", 1);
    test::write_file(t / "only-old/old", 1);
    test::set_mtime_ms(t / "new", 1'600'000'000'123);
    // -86'400'000 ms is one day before 1970 and -5 ms is just before it; both count as 0, while
    // the later time keeps its milliseconds.
    test::set_mtime_ms(t / "old", -86'400'000);
    test::set_mtime_ms(t / "only-old/old", -5);
    ScanContext ctx = context({10, 4.0, false});
    const DirNode root = walk_dir(t.str(), ctx);
    EXPECT_EQ(root.modified, 1'600'000'000'123u);
    EXPECT_EQ(child_named(root, "only-old")->modified, 0u);
    for (const FileEntry& f : largest_files(ctx))
        EXPECT_EQ(f.modified, f.name == "new" ? 1'600'000'000'123u : 0u) << f.path;
}

TEST(WalkDir, NamesThatAreNotUtf8AreShownLossilyAndStillWalked) {
    TempDir t;
    // \xFF is never valid UTF-8, and \xC3 starts a two-byte sequence that nothing completes.
    const std::string bad_dir = "dir\xFF";
    const std::string bad_file = "f\xC3";
    test::write_file(t / bad_dir / bad_file, 6);
    test::write_file(t / bad_dir / "ok/inner", 3);
    ScanContext ctx = context({10, 0.0, false});
    const DirNode root = spelled_out(walk_dir(t.str(), ctx));
    EXPECT_EQ(root.size, 9u);
    ASSERT_EQ(root.children.size(), 1u);
    const DirNode& d = root.children[0];
    // Each invalid byte is shown as the replacement character U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(d.path, t.str() + "/dir\xEF\xBF\xBD");
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.files, 2u);
    ASSERT_EQ(d.children.size(), 1u);
    EXPECT_EQ(d.children[0].name, "ok");
    EXPECT_EQ(d.children[0].path, t.str() + "/dir\xEF\xBF\xBD/ok");
    const std::vector<FileEntry> top = largest_files(ctx);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].name, "f\xEF\xBF\xBD");
    EXPECT_EQ(top[0].path, t.str() + "/dir\xEF\xBF\xBD/f\xEF\xBF\xBD");
    // The candidate keeps the real bytes so that it can be opened for hashing.
    ASSERT_EQ(ctx.candidates[6].size(), 1u);
    // Candidates are keyed by size, here 6 and 3, and open_path gives back the original bytes.
    EXPECT_EQ(ctx.candidates[6][0].open_path(), t.str() + "/" + bad_dir + "/" + bad_file);
    EXPECT_EQ(ctx.candidates[3][0].open_path(), t.str() + "/" + bad_dir + "/ok/inner");
}

TEST(WalkDir, UnlistableRootAndFileRoot) {
    TempDir t;
    test::write_file(t / "plain", 3);
    ScanContext ctx = context();
    const DirNode missing = walk_dir(t.str() + "/nope", ctx);
    // The error text is the OS message followed by its error number.
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
    EXPECT_EQ(missing.name, "nope");
    const DirNode file = walk_dir(t.str() + "/plain", ctx);
    EXPECT_EQ(file.error, "Not a directory (os error 20)");
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(ctx.errors, 2u);
    // Each failed root still counts once as a folder and once as an error, across both calls.
    EXPECT_EQ(ctx.dirs, 2u);
}

TEST(WalkDir, TenThousandLevelsAreWalkedCompletely) {
    TempDir t;
    const path root = t / "deep";
    test::make_deep_chain(root, 10000, 1000);
    ScanContext ctx = context({5, 4.0, false});
    const DirNode tree = spelled_out(walk_dir(root.string(), ctx));
    test::remove_deep_chain(root);

    // 10,000 levels below the root, plus the root itself.
    EXPECT_EQ(ctx.dirs, 10001u);
    EXPECT_EQ(ctx.files, 11u);
    EXPECT_EQ(ctx.errors, 0u);
    EXPECT_EQ(tree.files, 11u);
    EXPECT_EQ(tree.dirs, 10000u);
    int depth = 0;
    const DirNode* n = &tree;
    while (!n->children.empty()) {
        ASSERT_EQ(n->children.size(), 1u);
        ASSERT_FALSE(n->error.has_value());
        n = &n->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 10000);
    EXPECT_EQ(n->files, 1u);
    // Each level adds two characters to the path, a one-character name and its slash.
    EXPECT_EQ(n->path.size(), root.string().size() + 2 * 10000);
}

TEST(WalkDir, StopMidWalkLeavesStoppedNodesUnsorted) {
    TempDir t;
    // Enough files that the walk is still running when the stop arrives.
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 1500; ++f)
            test::write_file(
                t / ("d" + std::to_string(d)) / ("s" + std::to_string(f % 3)) / std::to_string(f),
                static_cast<uint64_t>((d * 7) % 11));
    // The stop races the walk: on a busy machine the walk can end before
    // the stopping thread runs, and such a try shows nothing; it is tried
    // again, a bounded number of times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        ScanContext ctx = context();
        std::thread stopper([&] {
            while (ctx.counter->load() < 20000) std::this_thread::yield();
            ctx.stop->store(true);
        });
        const DirNode root = walk_dir(t.str(), ctx);
        stopper.join();
        // The walk finished whole with no error, so it saw no stop; try again.
        if (!root.error && root.files == 60000u) continue;

        EXPECT_EQ(root.error, "已停止");
        EXPECT_LT(root.files, 60000u);
        EXPECT_EQ(root.files, ctx.files);
        check_invariants(root);
        // Children of a stopped node come in listing order.
        const std::vector<std::string> order = test::listing_order(t.path());
        std::vector<std::string> got;
        for (const DirNode& c : root.children) got.push_back(c.name);
        // The stopped root's children are the first entries in listing order, as many as were
        // reached.
        std::vector<std::string> expected(order.begin(), order.begin() + static_cast<long>(got.size()));
        EXPECT_EQ(got, expected);
        return;
    }
    // Ten tries in which the walk always finished first count as a failure.
    FAIL() << "every walk ended before the stop arrived";
}

TEST(WalkDir, OtherFileSystemsAreNotEntered) {
    TempDir t;
    test::write_file(t / "here", 5);
    test::fs::create_directory(t / "mnt");
    // Mounting usually needs privileges, so the test is skipped where it cannot mount.
    if (test::run_process({"mount", "-t", "tmpfs", "none", (t / "mnt").string()}).exit_code != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    test::write_file(t / "mnt/there", 1000);
    ScanContext ctx = context();
    const DirNode root = walk_dir(t.str(), ctx);
    test::run_process({"umount", (t / "mnt").string()});
    // The mount point itself is not counted either: size 5, no folders and no children.
    EXPECT_EQ(root.size, 5u);
    EXPECT_EQ(root.dirs, 0u);
    EXPECT_TRUE(root.children.empty());
}

}  // namespace
}  // namespace tw::scan
