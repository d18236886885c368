// What the progress events report besides the file count: a folder being
// read, sampled on request, and the duplicate finder's bytes.
#include "scan/progress.hpp"

#include <gtest/gtest.h>

#include "scan/duplicates.hpp"
#include "scan/walk.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;

TEST(ProgressReporter, FolderIsSampledFromTheWalkWhenAskedFor) {
    TempDir t;
    for (int i = 0; i < 20; ++i) test::write_file(t / ("d" + std::to_string(i)) / "sub/f", 1);
    for (unsigned threads : {1u, 4u}) {
        ScanStatusHandle status = make_scan_status();
        ScanContext ctx = make_context(ScanOptions{}, make_counter(), make_cancel(), status);
        ctx.threads = threads;
        // Nothing was asked for yet: the walk leaves no sample.
        walk_dir(t.str(), ctx);
        EXPECT_EQ(running_progress(0, *status).folder, "") << threads;
        walk_dir(t.str(), ctx);
        const ScanProgress p = running_progress(ctx.files, *status);
        EXPECT_EQ(p.phase, "walking");
        EXPECT_EQ(p.folder.rfind(t.str(), 0), 0u) << p.folder;
        EXPECT_EQ(p.files, 40u);
        status->set_phase(ScanPhase::hashing);
        EXPECT_EQ(running_progress(0, *status).folder, "");
    }
}

TEST(ProgressReporter, BytesHashedReachTheBytesPlannedWhenFilesVanish) {
    TempDir t;
    test::write_file(t / "a", 1 << 20, 'q');
    test::write_file(t / "b", 1 << 20, 'q');
    test::write_file(t / "c", 1 << 20, 'q');  // removed before hashing
    test::write_file(t / "d", 1 << 20, 'r');  // differs at both ends
    test::write_file(t / "s1", 10000, 's');   // small: hashed whole at once
    test::write_file(t / "s2", 10000, 's');
    test::write_file(t / "alone", 777);  // a size of its own: never read
    ScanStatusHandle status = make_scan_status();
    ScanContext ctx = make_context(ScanOptions{20, 0, false}, make_counter(), make_cancel(), status);
    walk_dir(t.str(), ctx);
    test::fs::remove(t / "c");
    EXPECT_EQ(find_duplicates(ctx).size(), 2u);
    const ScanProgress p = running_progress(ctx.files, *status);
    EXPECT_EQ(p.bytes_to_hash, 3u * 8192 + 2 * 10000 + 2 * (1 << 20));
    EXPECT_EQ(p.bytes_hashed, p.bytes_to_hash);
}

}  // namespace
}  // namespace tw::scan
