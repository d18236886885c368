/*
 * Checks parse_scan_file, which reads either a saved scan result (a JSON object) or an ncdu/gdu
 * export (a JSON array) into a ScanResult. It also checks write_ncdu_export, which turns a result
 * back into an export. The export tests trace which items count toward sizes, disk use, file and
 * folder counts, the largest files and per-extension totals; kOptions fixes top_n at 3. Error
 * tests pin a prefix naming the reader, plus a line and column. Other tests cover lossy name
 * decoding, nesting 20000 deep, and a write-then-read round trip of single- and multi-root trees.
 */
#include "result/scan_file.hpp"

#include <gtest/gtest.h>

#include "result/ncdu_format.hpp"
#include "result/records_json.hpp"

namespace tw::result {
namespace {

// top_n 3, duplicates from 4 MB, duplicate search on.
const ScanOptions kOptions{3, 4.0, false};

Result<ScanResult> parse(std::string text, const ScanOptions& options = kOptions) {
    return parse_scan_file(text, options);
}

// Collects the export in a string. The sink returns true to keep writing, and a false return from
// the export fails the test.
std::string export_text(const ScanResult& r) {
    std::string out;
    EXPECT_TRUE(write_ncdu_export(r, {"tarnwell", "1.0", 1700000000}, [&](std::string_view s) {
        out.append(s);
        return true;
    }));
    return out;
}

// at() makes a missing child throw and fail the test instead of reading out of range.
const DirNode& child(const DirNode& n, size_t i) { return n.children.at(i); }

// An export as ncdu -e writes it, with every kind of item a walk treats in
// its own way.
constexpr const char* kExport = R"([1,2,{"progname":"ncdu","progver":"1.18","timestamp":1700000000},
[{"name":"/data","asize":4096,"dsize":4096,"dev":64,"mtime":1600000000},
{"name":"a.TXT","asize":100,"dsize":4096,"mtime":1600000005},
{"name":"link","asize":9,"mode":41471,"notreg":true,"mtime":1900000000},
{"name":"fifo","mode":4516,"notreg":true,"mtime":1600000001},
{"name":"bare-notreg","asize":3,"notreg":true},
{"name":"hard","asize":50,"dsize":4096,"ino":7,"hlnkc":true,"nlink":2},
{"name":"gone","read_error":true},
{"name":"skipped.bin","asize":999,"dev":0,"excluded":"pattern"},
[{"name":"mnt","dev":65,"mtime":1},{"name":"far.bin","asize":5000}],
[{"name":"proc","dev":66,"excluded":"othfs"}],
[{"name":"locked","asize":4096,"read_error":true,"mtime":1}],
[{"name":"sub","asize":4096,"mtime":1},
 {"name":"b.tar.gz","asize":300,"dsize":8192,"mtime":1650000000,"uid":0,"future_key":[1,{"x":2}]},
 {"name":"old","asize":1,"mtime":-5},
 [{"name":"deeper"},{"name":"hard","asize":50,"dsize":4096,"ino":7,"hlnkc":true,"nlink":2}]]]]
)";

TEST(ScanFile, ReadsAnExportAsAWalkOfTheTreeWouldCountIt) {
    auto r = parse(kExport);
    ASSERT_TRUE(r) << r.error();
    const DirNode& root = r->tree;
    EXPECT_EQ(r->root, "/data");
    EXPECT_EQ(root.path, "/data");
    EXPECT_EQ(root.name, "data");
    // a.TXT, fifo, hard, and below: b.tar.gz, old, hard again. Links,
    // excluded items, other devices and unreadable files stay out.
    EXPECT_EQ(root.size, 100u + 50 + 300 + 1 + 50);
    // disk adds only the files' dsize: 4096 for a.TXT, 4096 for each hard entry and 8192 for
    // b.tar.gz. The folders' own dsize adds nothing, and neither do items that have no dsize.
    EXPECT_EQ(root.disk, 4096u + 4096 + 8192 + 4096);
    EXPECT_EQ(root.files, 6u);
    // sub, deeper and locked; mnt sits on another device and proc is excluded, so neither counts.
    // r->dirs below also counts the root, giving 4.
    EXPECT_EQ(root.dirs, 3u);
    // The newest counted file's mtime, b.tar.gz's 1650000000 seconds, in milliseconds. The link's
    // later mtime does not count.
    EXPECT_EQ(root.modified, 1650000000000u);
    EXPECT_EQ(r->files, 6u);
    EXPECT_EQ(r->dirs, 4u);
    // gone and locked, the two items marked read_error.
    EXPECT_EQ(r->errors, 2u);
    EXPECT_TRUE(r->duplicates.empty());
    EXPECT_FALSE(r->cancelled);

    // sub comes first although the export lists locked before it; mnt and proc leave no node.
    ASSERT_EQ(root.children.size(), 2u);
    const DirNode& sub = child(root, 0);
    EXPECT_EQ(sub.path, "/data/sub");
    EXPECT_EQ(sub.name, "sub");
    // 300 + 1 + 50 from b.tar.gz, old and deeper's hard.
    EXPECT_EQ(sub.size, 351u);
    EXPECT_EQ(sub.files, 3u);
    EXPECT_EQ(sub.dirs, 1u);
    EXPECT_EQ(child(sub, 0).path, "/data/sub/deeper");
    EXPECT_EQ(child(sub, 0).size, 50u);
    const DirNode& locked = child(root, 1);
    EXPECT_EQ(locked.path, "/data/locked");
    EXPECT_EQ(locked.error, std::optional<std::string>(kRecordedReadError));
    // An unreadable folder keeps its node, with no size and the recorded read error.
    EXPECT_EQ(locked.size, 0u);

    // The largest files, up to top_n, size first then the order met.
    ASSERT_EQ(r->top_files.size(), 3u);
    EXPECT_EQ(r->top_files[0], (FileEntry{"/data/sub/b.tar.gz", "b.tar.gz", 300, 1650000000000, 8192}));
    EXPECT_EQ(r->top_files[1], (FileEntry{"/data/a.TXT", "a.TXT", 100, 1600000005000, 4096}));
    // The two hard entries tie at 50; the one met first, directly under /data, takes third place.
    EXPECT_EQ(r->top_files[2].path, "/data/hard");

    // Each total is extension, bytes, files and disk, listed here largest first. Extensions are
    // lowercased, and only the last one counts. The four files without one (fifo, hard twice, old)
    // give 0+50+1+50 = 101 bytes and 4096+4096 disk.
    const std::vector<TypeTotal> types = {{"gz", 300, 1, 8192}, {"", 101, 4, 8192}, {"txt", 100, 1, 4096}};
    EXPECT_EQ(r->types, types);
}

TEST(ScanFile, ReadsTarnwellResultsIndentedOrCompactAndOlderOnes) {
    ScanResult r;
    r.root = r.tree.path = "/x";
    r.tree.name = "x";
    r.tree.size = 10;
    r.tree.disk = 4096;
    r.tree.files = 1;
    r.files = 1;
    r.dirs = 1;
    r.top_files.push_back(FileEntry{"/x/a", "a", 10, 5, 4096});
    r.duplicates.push_back(DupGroup{10, std::string(64, 'a'), 2, 10, {"/x/a", "/x/b"}});
    r.types.push_back(TypeTotal{"", 10, 1, 4096});
    for (json::Style style : {json::Style::compact, json::Style::pretty}) {
        // Blank space and newlines around a saved result are allowed in either style.
        auto back = parse(" \n" + to_json(r, style) + "\n");
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(to_json(*back), to_json(r));
    }
    // Written before disk usage and types were kept: both read as none.
    auto old =
        parse(R"({"root":"/x","tree":{"path":"/x","name":"x","size":3,"files":1,"dirs":0,"modified":0,)"
              R"("error":null,"children":[]},"top_files":[{"path":"/x/a","name":"a","size":3,"modified":0}],)"
              R"("duplicates":[],"files":1,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})");
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(old->tree.disk, 0u);
    EXPECT_TRUE(old->types.empty());
}

// Each error must start with the given prefix and contain a line and column. The prefix shows
// which reader took the text: an object goes to the saved-result reader, an array to the export
// reader, anything else to neither.
TEST(ScanFile, BadInputNamesWhatAndWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string good = kExport;
    const Case cases[] = {
        {"", "not a scan file (neither a Tarnwell scan result nor an ncdu or gdu export) at line 1 column 1"},
        {"\n\n  PNG\x89",
         "not a scan file (neither a Tarnwell scan result nor an ncdu or gdu export) at line 3 column 3"},
        {good.substr(0, good.size() / 2), "ncdu/gdu export: "},
        {good + "x", "ncdu/gdu export: trailing characters at line 17 column 1"},
        {R"([2,0,{},[{"name":"/"}]])",
         "ncdu/gdu export: export format version 2 is not supported (expected 1) at line 1 column"},
        {R"([1,0,{},[{"asize":1}]])", "ncdu/gdu export: missing field `name` at line 1 column"},
        {"[1,0,{},\n[{\"name\":\"/\"},\n{\"name\":\"f\",\"asize\":-1}]]",
         "ncdu/gdu export: invalid value: integer `-1`, expected u64 at line 3 column"},
        {R"([1,0,{},[{"name":"/"},7]])",
         "ncdu/gdu export: invalid type: integer `7`, expected a file (a map) or a folder (a sequence)"},
        {R"([1,0,{},[{"name":"/"},[]]])",
         "ncdu/gdu export: a folder without its description (an empty sequence)"},
        {R"([1,0,{},[{"name":"/","excluded":"pattern"}]])",
         "ncdu/gdu export: the root folder is marked excluded"},
        {R"([1,0,{},[{"name":"/"}],[]])", "ncdu/gdu export: unexpected element after the root folder"},
        {R"([1,0,[]])", "ncdu/gdu export: invalid type: sequence, expected the export's metadata (a map)"},
        {R"({"root":"/"})", "Tarnwell scan result: missing field `tree` at line 1 column"},
        {R"({"a":1,"root":"/","tree":{"path":"/","name":"","size":0,"files":0,"dirs":0,"modified":0,"children":[]},)"
         R"("top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0,)",
         "Tarnwell scan result: "},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r) << c.text;
        // rfind from position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
}

TEST(ScanFile, NamesThatAreNotUtf8AreShownLossily) {
    auto r = parse(
        "[1,0,{},[{\"name\":\"/d\"},[{\"name\":\"s\\u00e9\xE9\"},{\"name\":\"f.\xFFx\",\"asize\":2}]]]");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->tree.children.size(), 1u);
    EXPECT_EQ(r->tree.children[0].path, "/d/sé\xEF\xBF\xBD");
    ASSERT_EQ(r->top_files.size(), 1u);
    EXPECT_EQ(r->top_files[0].name, "f.\xEF\xBF\xBDx");
    EXPECT_EQ(r->types.at(0).ext, "\xEF\xBF\xBDx");
}

// Each level opens a folder "d" holding one 1-byte file "f". The kDepth closing brackets end those
// folders, and the last two end the root folder and the outer array. That gives 20000 bytes and
// 20001 folders counting the root.
TEST(ScanFile, DeepExportsAreReadWithoutRecursion) {
    constexpr int kDepth = 20000;
    std::string text = R"([1,0,{},[{"name":"/r"})";
    for (int i = 0; i < kDepth; ++i) text += R"(,[{"name":"d"},{"name":"f","asize":1})";
    text.append(kDepth, ']');
    text += "]]";
    auto r = parse(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->tree.size, uint64_t{kDepth});
    EXPECT_EQ(r->dirs, uint64_t{kDepth} + 1);
}

// Single mode: root a (300 bytes, 3 files) holding b (200) and an unreadable bad with no name.
// Multi mode puts a and c under a "<multi-root>" node. Disk is twice the size throughout.
ScanResult tree_result(bool multi) {
    auto node = [](std::string path, std::string name, uint64_t size, uint64_t files, uint64_t modified) {
        DirNode n;
        n.path = std::move(path);
        n.name = std::move(name);
        n.size = size;
        n.disk = size * 2;
        n.files = files;
        n.modified = modified;
        return n;
    };
    DirNode a = node("/a", "a", 300, 3, 9000);
    DirNode b = node("/a/b", "b", 200, 1, 9000);
    DirNode bad = node("/a/\xEF\xBF\xBD", "", 0, 0, 0);
    bad.error = "Permission denied (os error 13)";
    a.children.push_back(b);
    a.children.push_back(bad);
    a.dirs = 2;
    ScanResult r;
    if (multi) {
        DirNode c = node("/c", "c", 5, 1, 2000);
        r.tree = node("<multi-root>", "多路径汇总", 305, 4, 9000);
        r.tree.dirs = 4;
        r.tree.children.push_back(a);
        r.tree.children.push_back(c);
    } else {
        r.tree = a;
    }
    r.root = r.tree.path;
    r.files = r.tree.files;
    // A single-rooted result counts its root folder in dirs (2 + 1). For the multi-root node, its
    // 4 already covers a, b, bad and c.
    r.dirs = multi ? r.tree.dirs : r.tree.dirs + 1;
    return r;
}

// a's own 100 bytes (300 minus b's 200) become one item "(文件)" with dsize 200 (600 minus 400).
// mtimes are written in seconds, so 9000 ms becomes 9. bad, which has no name, appears under the
// last part of its path with read_error.
TEST(ScanFile, ExportsAResultThatReadsBackWithTheSameTree) {
    const std::string text = export_text(tree_result(false));
    EXPECT_EQ(text,
              "[1,2,{\"progname\":\"tarnwell\",\"progver\":\"1.0\",\"timestamp\":1700000000},\n"
              "[{\"name\":\"/a\",\"mtime\":9},\n"
              "{\"name\":\"(文件)\",\"asize\":100,\"dsize\":200,\"mtime\":9},\n"
              "[{\"name\":\"b\",\"mtime\":9},\n"
              "{\"name\":\"(文件)\",\"asize\":200,\"dsize\":400,\"mtime\":9}],\n"
              "[{\"name\":\"\xEF\xBF\xBD\",\"read_error\":true,\"mtime\":0}]]]\n");
    // Both single- and multi-rooted results read back with the same root, name and folder count,
    // and with one error.
    for (bool multi : {false, true}) {
        const ScanResult r = tree_result(multi);
        auto back = parse(export_text(r));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->root, r.root);
        EXPECT_EQ(back->tree.name, r.tree.name);
        EXPECT_EQ(back->dirs, r.dirs);
        EXPECT_EQ(back->errors, 1u);
        // Each folder's own files come back as one.
        std::vector<std::pair<const DirNode*, const DirNode*>> pairs{{&r.tree, &back->tree}};
        // Walks both trees side by side using a stack of pairs. File counts are not compared,
        // since each folder's files come back as one item.
        while (!pairs.empty()) {
            auto [want, got] = pairs.back();
            pairs.pop_back();
            EXPECT_EQ(got->path, want->path);
            EXPECT_EQ(got->size, want->size);
            EXPECT_EQ(got->disk, want->disk);
            EXPECT_EQ(got->dirs, want->dirs);
            EXPECT_EQ(got->modified, want->modified);
            EXPECT_EQ(got->error.has_value(), want->error.has_value());
            ASSERT_EQ(got->children.size(), want->children.size());
            for (size_t i = 0; i < want->children.size(); ++i)
                pairs.push_back({&want->children[i], &got->children[i]});
        }
    }
}

}  // namespace
}  // namespace tw::result
