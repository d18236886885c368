// Scan files shared with the real ncdu and gdu from Debian: their exports
// of a tree read as Tarnwell's own scan of it, and Tarnwell's export read
// by them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "result/records_json.hpp"
#include "result/scan_file.hpp"
#include "support/fixture.hpp"

namespace tw {
namespace {

using test::TempDir;

// A tree with what the formats treat in their own ways: hard links, links,
// a FIFO, a sparse file, empty files and folders, names with and without
// types. Times are whole seconds, as the exports carry them.
void make_tree(const test::fs::path& root) {
    int64_t second = 1600000000;
    auto file = [&](const std::string& rel, uint64_t size) {
        test::write_file(root / rel, size);
        test::set_mtime_ms(root / rel, 1000 * second++);
    };
    file("docs/report.PDF", 300000);
    file("docs/notes.txt", 1234);
    file("docs/deep/er/x.tar.gz", 777);
    file(".bashrc", 12);
    file("empty", 0);
    test::make_sparse(root / "media/big.iso", 8 << 20);
    test::set_mtime_ms(root / "media/big.iso", 1000 * second++);
    test::fs::create_hard_link(root / "docs/notes.txt", root / "media/notes-link");
    test::fs::create_directory_symlink(root / "docs", root / "docs-link");
    test::fs::create_symlink(root / "docs/notes.txt", root / "note-link");
    test::make_fifo(root / "pipe");
    test::set_mtime_ms(root / "pipe", 1000 * second++);
    test::fs::create_directories(root / "emptydir");
}

result::ScanResult dump(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::tarnwell_exe(), "--dump"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto p = test::run_process(argv);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    auto r = result::parse_scan_result(p.out);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : result::ScanResult{};
}

void run_peer(const std::vector<std::string>& argv) {
    const auto p = test::run_process(argv);
    ASSERT_EQ(p.exit_code, 0) << argv[0] << " (tools/setup test installs it): " << p.err;
    EXPECT_EQ(p.err.find_first_not_of(" \n"), std::string::npos) << argv[0] << ": " << p.err;
}

std::map<std::string, const result::DirNode*> by_path(const result::DirNode& root) {
    std::map<std::string, const result::DirNode*> out;
    std::vector<const result::DirNode*> pending{&root};
    while (!pending.empty()) {
        const result::DirNode* n = pending.back();
        pending.pop_back();
        out[n->path] = n;
        for (const result::DirNode& c : n->children) pending.push_back(&c);
    }
    return out;
}

std::vector<std::pair<uint64_t, std::string>> largest(const result::ScanResult& r) {
    std::vector<std::pair<uint64_t, std::string>> out;
    for (const result::FileEntry& f : r.top_files) out.emplace_back(f.size, f.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Everything a walk and an export both carry, folder by folder; the order
// of equal-sized folders is the listing's, which the peers do not keep.
void expect_same_scan(const result::ScanResult& got, const result::ScanResult& want,
                      const std::string& peer) {
    EXPECT_EQ(got.root, want.root) << peer;
    EXPECT_EQ(got.files, want.files) << peer;
    EXPECT_EQ(got.dirs, want.dirs) << peer;
    EXPECT_EQ(got.errors, want.errors) << peer;
    EXPECT_EQ(got.types, want.types) << peer;
    EXPECT_EQ(largest(got), largest(want)) << peer;
    const auto got_nodes = by_path(got.tree), want_nodes = by_path(want.tree);
    ASSERT_EQ(got_nodes.size(), want_nodes.size()) << peer;
    for (const auto& [path, w] : want_nodes) {
        ASSERT_TRUE(got_nodes.count(path)) << peer << ": " << path;
        const result::DirNode& g = *got_nodes.at(path);
        EXPECT_EQ(g.name, w->name) << peer << ": " << path;
        EXPECT_EQ(g.size, w->size) << peer << ": " << path;
        EXPECT_EQ(g.disk, w->disk) << peer << ": " << path;
        EXPECT_EQ(g.files, w->files) << peer << ": " << path;
        EXPECT_EQ(g.dirs, w->dirs) << peer << ": " << path;
        EXPECT_EQ(g.modified, w->modified) << peer << ": " << path;
        EXPECT_EQ(g.error, w->error) << peer << ": " << path;
    }
}

TEST(ScanFilePeers, ExportsOfNcduAndGduReadAsTarnwellsOwnScan) {
    TempDir t;
    make_tree(t / "tree");
    const std::string tree = (t / "tree").string();
    const result::ScanResult own = dump({tree, "--no-dup"});
    ASSERT_EQ(own.files, 8u);
    ASSERT_GT(own.tree.size, own.tree.disk);  // the sparse file

    const std::string ncdu = (t / "ncdu.json").string(), gdu = (t / "gdu.json").string();
    run_peer({"ncdu", "--ignore-config", "-0", "-e", "-o", ncdu, tree});
    run_peer({"gdu", "-n", "-o", gdu, tree});
    expect_same_scan(dump({"--from", ncdu}), own, "ncdu");
    expect_same_scan(dump({"--from", gdu}), own, "gdu");
}

// gdu's total of an export: the first number it prints.
uint64_t gdu_total(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdu", "-n", "-s", "--no-prefix"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto p = test::run_process(argv);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    uint64_t total = 0;
    std::istringstream(p.out) >> total;
    return total;
}

TEST(ScanFilePeers, NcduAndGduReadTarnwellsExport) {
    TempDir t;
    make_tree(t / "tree");
    const std::string tree = (t / "tree").string();
    const result::ScanResult own = dump({tree, "--no-dup"});
    const std::string file = (t / "export.json").string(), again = (t / "again.json").string();
    const auto written = test::run_process(
        {test::tarnwell_exe(), "--dump", tree, "--dump-format", "ncdu", "--dump-file", file});
    ASSERT_EQ(written.exit_code, 0) << written.err;

    // ncdu imports it and exports it again, with the same totals.
    run_peer({"ncdu", "--ignore-config", "-f", file, "-o", again});
    auto back = result::read_scan_file(again, {20, 4.0, true});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->root, tree);
    EXPECT_EQ(back->tree.size, own.tree.size);
    EXPECT_EQ(back->tree.disk, own.tree.disk);
    EXPECT_EQ(back->dirs, own.dirs);

    // gdu gives every folder 4096 bytes of its own, apparent and on disk.
    const uint64_t folders = own.dirs * 4096;
    EXPECT_EQ(gdu_total({"-a", "-f", file}), own.tree.size + folders);
    EXPECT_EQ(gdu_total({"-f", file}), own.tree.disk + folders);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The export names every file: read back by Tarnwell it is the scan it came
// from, and ncdu finds the same files in it.
TEST(ScanFilePeers, TheExportKeepsEveryFileForEveryReader) {
    TempDir t;
    make_tree(t / "tree");
    const std::string tree = (t / "tree").string();
    const result::ScanResult own = dump({tree, "--no-dup"});
    const std::string file = (t / "export.json").string(), again = (t / "again.json").string();
    const auto written = test::run_process(
        {test::tarnwell_exe(), "--dump", tree, "--dump-format", "ncdu", "--dump-file", file});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(test::read_file(file).find("(文件)"), std::string::npos);
    expect_same_scan(dump({"--from", file}), own, "Tarnwell's export");

    run_peer({"ncdu", "--ignore-config", "-f", file, "-o", again});
    auto back = result::read_scan_file(again, {20, 4.0, true});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->files, own.files);
    EXPECT_EQ(back->tree.size, own.tree.size);
    EXPECT_EQ(largest(*back), largest(own));
}

}  // namespace
}  // namespace tw
