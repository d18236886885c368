/*
 * Checks the JSON forms of scan records and the readers for them. The compact and indented writers
 * use a fixed key order. The packed form the page reads writes each folder as a row without keys,
 * and writes a path only where it cannot be rebuilt from the parent. The reading tests pin the
 * exact error text for results and options. small_result supplies a shared sample for the writer
 * and round-trip tests. Further tests cover a tree ten thousand levels deep, the folders a partial
 * tree opens within a row budget, and lookup of a folder by its full path.
 */
#include "result/records_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/paths.hpp"

namespace tw::result {
namespace {

// Sample result with one of each case the writer handles: an unset error on the root and a set one
// on sub, quotes in a file path and name, non-ASCII text, a 64-character hash and cancelled set.
// Fields left unset appear as their defaults in the expected text.
ScanResult small_result() {
    ScanResult r;
    r.root = "/data";
    r.tree.path = "/data";
    r.tree.name = "data";
    r.tree.size = 12;
    r.tree.files = 2;
    r.tree.dirs = 1;
    r.tree.modified = 1700000000000;
    DirNode sub;
    sub.path = "/data/sub";
    sub.name = "sub";
    sub.size = 7;
    sub.files = 1;
    // A set error is written as a string; the root leaves it unset, which is written as null.
    sub.error = "已停止";
    r.tree.children.push_back(sub);
    // The quotes must come out escaped as \" in both the compact and packed forms.
    r.top_files.push_back(FileEntry{"/data/sub/a \"q\".bin", "a \"q\".bin", 7, 5});
    r.duplicates.push_back(DupGroup{7, std::string(64, 'a'), 2, 7, {"/data/x", "/data/y"}});
    r.files = 2;
    r.dirs = 2;
    r.errors = 1;
    r.elapsed_ms = 3;
    r.skipped_large = 0;
    r.cancelled = true;
    return r;
}

// Keys always come in one fixed order, whether or not a field was set. types and skipped_remote,
// never set here, still appear at the end as an empty list and 0, and sub's unset dirs, modified
// and disk appear as 0. Non-ASCII text is written unescaped.
TEST(ScanRecordsJson, CompactFormHasDeclaredKeyOrder) {
    EXPECT_EQ(
        to_json(small_result()),
        R"({"root":"/data","tree":{"path":"/data","name":"data","size":12,"files":2,"dirs":1,)"
        R"("modified":1700000000000,"error":null,"children":[{"path":"/data/sub","name":"sub",)"
        R"("size":7,"files":1,"dirs":0,"modified":0,"error":"已停止","children":[],"disk":0}],"disk":0},)"
        R"("top_files":[{"path":"/data/sub/a \"q\".bin","name":"a \"q\".bin","size":7,"modified":5,"disk":0}],)"
        R"("duplicates":[{"size":7,"hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("count":2,"wasted":7,"paths":["/data/x","/data/y"],"shared_copies":0}],"files":2,"dirs":2,"errors":1,)"
        R"("elapsed_ms":3,"skipped_large":0,"cancelled":true,"types":[],"skipped_remote":0})");
    // ScanProgress is written as an object of its six values in constructor order, with the quotes
    // in the folder escaped.
    EXPECT_EQ(
        to_json(ScanProgress{5, 0, "hashing", "/data/\"q\"", 7, 9}),
        R"({"files":5,"dirs":0,"phase":"hashing","folder":"/data/\"q\"","bytes_hashed":7,"bytes_to_hash":9})");
}

// The page's form: rows without keys; a path only where it does not follow
// from the parent's path, the separator and the name.
TEST(ScanRecordsJson, PackedFormWritesPathsOnlyWhereTheyDoNotFollow) {
    // The system's separator, and as it is written in JSON text.
    const std::string sep(platform::path_separators().substr(0, 1));
    // A backslash separator has to be doubled inside a JSON string; a slash does not.
    const std::string sep_json = sep == "\\" ? "\\\\" : sep;
    // Replaces every SEP mark in expected text with the separator as JSON spells it. The search
    // restarts from the front each time, and it ends because the replacement never contains SEP.
    auto with_sep = [&](std::string text) {
        for (size_t at; (at = text.find("SEP")) != std::string::npos;) text.replace(at, 3, sep_json);
        return text;
    };
    ScanResult small = small_result();
    // small_result spells the child's path with a slash. Rebuilding it with the system separator
    // makes it follow from "/data", so sub's row carries no path while the root's row ends with
    // "/data".
    small.tree.children[0].path = "/data" + sep + "sub";
    // Each row holds the name, size, files, dirs, modified, one more number, the error and the
    // child rows, then the path when one is written. top_files and duplicates keep the keyed form.
    EXPECT_EQ(
        to_packed_json(small),
        with_sep(
            R"({"root":"/data","tree":{"sep":"SEP","rows":["data",12,2,1,1700000000000,0,null,)"
            R"([["sub",7,1,0,0,0,"已停止",[]]],"/data"]},)"
            R"("top_files":[{"path":"/data/sub/a \"q\".bin","name":"a \"q\".bin","size":7,"modified":5,"disk":0}],)"
            R"("duplicates":[{"size":7,"hash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("count":2,"wasted":7,"paths":["/data/x","/data/y"],"shared_copies":0}],"files":2,"dirs":2,"errors":1,)"
            R"("elapsed_ms":3,"skipped_large":0,"cancelled":true,"types":[],"skipped_remote":0})"));

    // Joined paths below the root "/" (no separator added after it), one
    // spelled out elsewhere, and a name that only ends its path.
    ScanResult r;
    r.root = "/";
    r.tree.path = "/";
    r.tree.name = "/";
    // Builds a node whose path holds only its name and is marked path_joined.
    auto joined = [](std::string name) {
        DirNode n;
        n.path = name;
        n.name = std::move(name);
        n.path_joined = true;
        return n;
    };
    // Under "/" the row for "a" ends with "/a" spelled out, while "b" below it follows from "/a"
    // and its name and carries no path.
    DirNode a = joined("a");
    a.children.push_back(joined("b"));
    // This "c" lives under another folder, so its full path is written.
    DirNode elsewhere;
    elsewhere.path = "/x/c";
    elsewhere.name = "c";
    a.children.push_back(elsewhere);
    // "/a/xc" ends with the name "c" but is not "/a", a separator and "c", so its path is written
    // too.
    DirNode suffix;
    suffix.path = "/a/xc";
    suffix.name = "c";
    a.children.push_back(suffix);
    r.tree.children.push_back(std::move(a));
    const std::string text = to_packed_json(r);
    // Compares only the tree; the first half of this test already checks the rest of the text.
    EXPECT_EQ(text.substr(0, text.find(",\"top_files\"")),
              with_sep(R"({"root":"/","tree":{"sep":"SEP","rows":["/",0,0,0,0,0,null,[["a",0,0,0,0,0,null,[)"
                       R"(["b",0,0,0,0,0,null,[]],["c",0,0,0,0,0,null,[],"/x/c"],)"
                       R"(["c",0,0,0,0,0,null,[],"/a/xc"]],"/a"]],"/"]})"));
}

// Both styles must read back into a result that writes the same compact text as the original, so
// the reader keeps every field the writer emits.
TEST(ScanRecordsJson, ResultSurvivesARoundTrip) {
    const ScanResult r = small_result();
    for (json::Style style : {json::Style::compact, json::Style::pretty}) {
        auto back = parse_scan_result(to_json(r, style));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(to_json(*back), to_json(r));
    }
}

// cancelled, the root's error, types and skipped_remote are absent here; cancelled reads as false
// and the error as none.
TEST(ScanRecordsJson, ReadingRules) {
    // Keys in any order, unknown keys ignored, optional keys defaulted.
    auto r = parse_scan_result(
        R"({"cancelled_extra":1,"skipped_large":0,"elapsed_ms":1,"errors":0,"dirs":1,"files":0,"duplicates":[],)"
        R"("top_files":[],"tree":{"children":[],"modified":0,"dirs":0,"files":0,"size":0,"name":"","path":"/","x":[1,{"y":2}]},)"
        R"("root":"/"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->cancelled);
    EXPECT_FALSE(r->tree.error.has_value());
    EXPECT_EQ(r->root, "/");

    struct Case {
        const char* json;
        const char* error;
    };
    const std::string node =
        R"({"path":"/","name":"","size":0,"files":0,"dirs":0,"modified":0,"error":null,"children":[]})";
    // Each case breaks one rule, and its error text is compared whole with no position appended.
    // The cases are: duplicates dropped, a child with neither error nor children (only children is
    // reported missing), a negative count, a number for root, root given twice, and a list where a
    // node belongs.
    const Case cases[] = {
        {R"({"root":"/","tree":NODE,"top_files":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "missing field `duplicates`"},
        {R"({"root":"/","tree":{"path":"/","name":"","size":0,"files":0,"dirs":0,"modified":0,"children":[{"path":"/a","name":"a","size":0,"files":0,"dirs":0,"modified":0}]},"top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "missing field `children`"},
        {R"({"root":"/","tree":NODE,"top_files":[],"duplicates":[],"files":-1,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"root":5,"tree":NODE,"top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "invalid type: integer `5`, expected a string"},
        {R"({"root":"/","root":"/","tree":NODE,"top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "duplicate field `root`"},
        {R"({"root":"/","tree":[],"top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,"elapsed_ms":1,"skipped_large":0})",
         "invalid type: sequence, expected struct DirNode"},
    };
    for (const Case& c : cases) {
        std::string text = c.json;
        // Puts the well-formed node in place of the NODE mark; each case has at most one.
        if (auto at = text.find("NODE"); at != std::string::npos) text.replace(at, 4, node);
        auto bad = parse_scan_result(text);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error(), c.error) << c.json;
    }
    // Text after a complete value is rejected, and so is a document cut off inside an object.
    EXPECT_FALSE(parse_scan_result(node + "x"));
    EXPECT_FALSE(parse_scan_result(R"({"root":"/",)"));
}

// top_n must be an unsigned integer up to the 64-bit maximum. dup_min_mb may be any number, whole
// or negative. no_dup must be a real boolean. All three are required, and unknown keys are
// ignored.
TEST(ScanRecordsJson, OptionsReader) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
        // Compared only when error is null; the error cases leave it default.
        ScanOptions expect;
    };
    const Case cases[] = {
        {R"({"top_n":20,"dup_min_mb":4,"no_dup":false})", nullptr, {20, 4.0, false}},
        {R"({"no_dup":true,"dup_min_mb":0.5,"top_n":0,"extra":"ignored"})", nullptr, {0, 0.5, true}},
        {R"({"top_n":18446744073709551615,"dup_min_mb":-3,"no_dup":false})",
         nullptr,
         {std::numeric_limits<uint64_t>::max(), -3.0, false}},
        {R"({"top_n":-1,"dup_min_mb":4,"no_dup":false})", "invalid value: integer `-1`, expected u64", {}},
        {R"({"top_n":2.5,"dup_min_mb":4,"no_dup":false})",
         "invalid type: floating point `2.5`, expected u64",
         {}},
        {R"({"top_n":"20","dup_min_mb":4,"no_dup":false})", "invalid type: string \"20\", expected u64", {}},
        {R"({"top_n":20,"dup_min_mb":"4","no_dup":false})", "invalid type: string \"4\", expected f64", {}},
        {R"({"top_n":20,"dup_min_mb":4,"no_dup":1})", "invalid type: integer `1`, expected a boolean", {}},
        {R"({"top_n":20,"no_dup":false})", "missing field `dup_min_mb`", {}},
        {R"([20,4,false])", "invalid type: sequence, expected struct ScanOptions", {}},
    };
    for (const Case& c : cases) {
        auto o = parse_scan_options(c.json);
        if (c.error) {
            ASSERT_FALSE(o) << c.json;
            EXPECT_EQ(o.error(), c.error) << c.json;
        } else {
            ASSERT_TRUE(o) << c.json << ": " << o.error();
            EXPECT_EQ(o->top_n, c.expect.top_n);
            EXPECT_EQ(o->dup_min_mb, c.expect.dup_min_mb);
            EXPECT_EQ(o->no_dup, c.expect.no_dup);
        }
    }
}

// Builds a chain ten thousand folders deep, each with path "n" and its index as size. It then
// checks that the deepest node read back has size 9999 and that writing it again gives the same
// text.
TEST(ScanRecordsJson, TenThousandLevelTreeIsWrittenAndReadWithoutRecursion) {
    ScanResult r;
    r.root = "/d";
    r.tree.path = "/d";
    DirNode* node = &r.tree;
    for (int i = 0; i < 10000; ++i) {
        // The next append goes to the new node's own children, never to the vector this pointer
        // points into, so the pointer stays valid.
        node->children.emplace_back();
        node = &node->children.back();
        node->path = "n";
        node->size = static_cast<uint64_t>(i);
    }
    const std::string text = to_json(r);
    auto back = parse_scan_result(text);
    ASSERT_TRUE(back) << back.error();
    int depth = 0;
    const DirNode* n = &back->tree;
    // Follows the first child down; depth reaches 10000 at the node with no children.
    while (!n->children.empty()) {
        n = &n->children.front();
        ++depth;
    }
    EXPECT_EQ(depth, 10000);
    EXPECT_EQ(n->size, 9999u);
    EXPECT_EQ(to_json(*back), text);
}

// A tree sent in part: the root, then the largest folders while the rows
// stay within the budget, and the way down to the first unreadable folders.
TEST(ScanRecordsJson, TreeInPartOpensTheLargestFoldersAndTheWayToFailures) {
    // Makes a node marked path_joined whose path is just its name, with the given size and
    // children.
    auto folder = [](std::string name, uint64_t size, std::vector<DirNode> children = {}) {
        DirNode n;
        n.path = name;
        n.name = std::move(name);
        n.path_joined = true;
        n.size = size;
        n.children = std::move(children);
        return n;
    };
    DirNode bad = folder("bad", 0);
    bad.error = "权限不足";
    ScanResult r;
    r.root = "/r";
    r.tree.path = "/r";
    r.tree.name = "r";
    r.tree.size = 160;
    // Sizes: big 100 (b1 60 holding b1x, and b2 40); mid 50 (m1 holding m1x); small 10 (s1 holding
    // bad, which has an error).
    r.tree.children = {folder("big", 100, {folder("b1", 60, {folder("b1x", 60)}), folder("b2", 40)}),
                       folder("mid", 50, {folder("m1", 50, {folder("m1x", 50)})}),
                       folder("small", 10, {folder("s1", 10, {bad})})};
    const DirNode& big = r.tree.children[0];
    const DirNode& mid = r.tree.children[1];
    const DirNode& small = r.tree.children[2];
    const DirNode* b1 = &big.children[0];
    const DirNode* m1 = &mid.children[0];
    const DirNode* s1 = &small.children[0];
    struct Case {
        size_t budget, max_failed;
        OpenedFolders opened;
    };
    // Only folders whose children are sent count as opened, and the root always is, even at budget
    // 1. Budget 8, no failures: the root and its three rows make 4, big adds b1 and b2 for 6, b1
    // (60) adds b1x for 7, mid (50) adds m1 for 8, and m1 would need a ninth. Budget 6, one
    // failure: the way to bad brings s1 and bad for 6, leaving no room for big's two.
    const Case cases[] = {
        {100, 1, {&r.tree, &big, b1, &mid, m1, &small, s1}},
        {1, 0, {&r.tree}},
        {1, 1, {&r.tree, &small, s1}},
        {6, 1, {&r.tree, &small, s1}},
        {8, 0, {&r.tree, &big, b1, &mid}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folders_to_open(r.tree, c.budget, c.max_failed), c.opened)
            << "budget " << c.budget << ", failures " << c.max_failed;

    // Closed folders with subfolders answer null for their rows; folders
    // without any answer an empty list as before.
    const std::string text = to_packed_json(r, 4, 0);
    // Only a backslash needs doubling.
    const std::string sep_json = platform::path_separators().substr(0, 1) == "\\" ? "\\\\" : "/";
    EXPECT_EQ(text.substr(0, text.find(",\"top_files\"")),
              R"({"root":"/r","tree":{"sep":")" + sep_json +
                  R"(","rows":["r",160,0,0,0,0,null,[["big",100,0,0,0,0,null,null],)"
                  R"(["mid",50,0,0,0,0,null,null],["small",10,0,0,0,0,null,null]],"/r"]})");

    // Folders found by their full paths, joined or not; a path that only
    // begins a folder's finds nothing.
    const std::string sep(platform::path_separators().substr(0, 1));
    // "/r" + sep + "bi" only begins big's path and must not match, b3 does not exist under big,
    // and "/x" lies outside the tree.
    for (const auto& [path, found] : std::vector<std::pair<std::string, const DirNode*>>{
             {"/r", &r.tree},
             {"/r" + sep + "big" + sep + "b1", b1},
             {"/r" + sep + "small" + sep + "s1" + sep + "bad", &s1->children[0]},
             {"/r" + sep + "bi", nullptr},
             {"/r" + sep + "big" + sep + "b3", nullptr},
             {"/x", nullptr}})
        EXPECT_EQ(find_dir_node(r.tree, path), found) << path;
}

}  // namespace
}  // namespace tw::result
