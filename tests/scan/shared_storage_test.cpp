#include "scan/shared_storage.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "scan/jobs.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using platform::Extent;
using test::TempDir;

constexpr uint64_t MiB = 1 << 20;

TEST(SharedStorage, CopiesShareStorageOnlyWhenAllTheirExtentsAreSharedWithEachOther) {
    const std::vector<Extent> reflinked = {{0, 4096 * 100, MiB, true}, {MiB, 4096 * 900, MiB, true}};
    const std::vector<Extent> other_place = {{0, 4096 * 300, MiB, true}, {MiB, 4096 * 900, MiB, true}};
    // Part of it rewritten since the copy was made: that part is its own.
    const std::vector<Extent> partly_own = {{0, 4096 * 100, MiB, true}, {MiB, 4096 * 700, MiB, false}};
    const std::vector<Extent> unshared = {{0, 4096 * 100, MiB, false}, {MiB, 4096 * 900, MiB, false}};
    const std::vector<Extent> unknown;  // no extents told (another system, an unreadable file)
    const struct Case {
        const char* what;
        std::vector<std::vector<Extent>> copies;
        std::vector<size_t> owners;
    } cases[] = {
        {"two reflinks of one file", {reflinked, reflinked}, {0, 0}},
        {"a reflink pair and a plain copy", {unshared, reflinked, reflinked}, {0, 1, 1}},
        {"shared, but each with another file", {reflinked, other_place}, {0, 1}},
        {"the same places, one part unshared", {partly_own, partly_own}, {0, 1}},
        {"the same places, none marked shared", {unshared, unshared}, {0, 1}},
        {"nothing known", {unknown, unknown}, {0, 1}},
        {"two pairs", {reflinked, other_place, reflinked, other_place}, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_owners(c.copies), c.owners) << c.what;
        const auto own = std::count_if(c.owners.begin(), c.owners.end(),
                                       [&, i = size_t{0}](size_t owner) mutable { return owner == i++; });
        EXPECT_EQ(copies_sharing_storage(c.copies), c.owners.size() - static_cast<size_t>(own)) << c.what;
    }
}

// ---- on a file system with reflinks -----------------------------------------

bool have_program(const std::string& name) {
    return test::run_process({"sh", "-c", "command -v " + name}).exit_code == 0;
}

// A btrfs (or else XFS) file system in an image on a loop device, mounted
// at `at` while this lives.
struct ReflinkMount {
    std::string at;
    std::string kind;
    std::string why_not;  // set when none could be mounted
    bool mounted = false;

    explicit ReflinkMount(const TempDir& t) : at((t / "mnt").string()) {
        if (::geteuid() != 0) {
            why_not = "mounting needs root";
            return;
        }
        kind = have_program("mkfs.btrfs") ? "btrfs" : have_program("mkfs.xfs") ? "xfs" : "";
        if (kind.empty()) {
            why_not = "neither mkfs.btrfs (btrfs-progs) nor mkfs.xfs (xfsprogs) is installed";
            return;
        }
        const std::string image = (t / "fs.img").string();
        test::make_sparse(image, 320 * MiB);  // XFS wants 300 MB at least
        test::fs::create_directories(at);
        const auto made = kind == "btrfs" ? test::run_process({"mkfs.btrfs", "-q", image})
                                          : test::run_process({"mkfs.xfs", "-q", "-m", "reflink=1", image});
        if (made.exit_code != 0) {
            why_not = "mkfs." + kind + " failed: " + made.err;
            return;
        }
        const auto mount = test::run_process({"mount", "-o", "loop", image, at});
        if (mount.exit_code != 0) {
            why_not = "no loop mount here: " + mount.err;
            return;
        }
        mounted = true;
    }
    ~ReflinkMount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    ReflinkMount(const ReflinkMount&) = delete;
    ReflinkMount& operator=(const ReflinkMount&) = delete;
};

TEST(SharedStorage, ReflinkCopiesAreNoWasteAndSubvolumesAreNotEntered) {
    TempDir t;
    ReflinkMount fs(t);
    if (!fs.mounted) GTEST_SKIP() << fs.why_not;
    const test::fs::path root = fs.at;
    auto reflink = [](const test::fs::path& from, const test::fs::path& to) {
        const auto cp = test::run_process({"cp", "--reflink=always", from.string(), to.string()});
        ASSERT_EQ(cp.exit_code, 0) << cp.err;
    };
    // A pair that is one file's storage twice, and a trio of which one copy
    // has storage of its own.
    test::write_file(root / "pair/a", 5 * MiB, 'p');
    ::sync();
    reflink(root / "pair/a", root / "pair/b");
    test::write_file(root / "trio/x", 6 * MiB, 't');
    ::sync();
    reflink(root / "trio/x", root / "trio/y");
    test::write_file(root / "trio/z", 6 * MiB, 't');
    if (fs.kind == "btrfs") {
        // A snapshot of everything so far: a subvolume of its own.
        const auto snap = test::run_process({"btrfs", "subvolume", "snapshot", fs.at, fs.at + "/snap"});
        ASSERT_EQ(snap.exit_code, 0) << snap.err;
    }
    ::sync();

    const ScanResult r =
        scan_root(fs.at, ScanOptions{20, 4, false}, std::make_shared<std::atomic<uint64_t>>(0),
                  std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(r.files, 5u);  // nothing of the snapshot
    for (const DirNode& c : r.tree.children) EXPECT_NE(c.name, "snap");
    ASSERT_EQ(r.duplicates.size(), 2u);
    // Sorted by what removing copies frees: the trio's plain copy first.
    const DupGroup& trio = r.duplicates[0];
    EXPECT_EQ(trio.size, 6 * MiB);
    EXPECT_EQ(trio.count, 3u);
    EXPECT_EQ(trio.shared_copies, 1u);
    EXPECT_EQ(trio.wasted, 6 * MiB);
    const DupGroup& pair = r.duplicates[1];
    EXPECT_EQ(pair.count, 2u);
    EXPECT_EQ(pair.shared_copies, 1u);
    EXPECT_EQ(pair.wasted, 0u);
}

}  // namespace
}  // namespace tw::scan
