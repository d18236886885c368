/*
 * Tests the folder index and the commands that answer from it. Builder and Layout turn folders and
 * files into an Index whose rows are grouped by folder, each group sorted largest first;
 * find_path, child_range, map_tree, glob_match and search_entries then work on those rows. The
 * command tests go through test::Client: a scan, scan_paths or open_scan_file call must come
 * first, and before it list_entries, folder_rows and refresh_folder answer kNoIndex. Every answer
 * is a JSON text that Answer parses with simdjson, and each command test builds its own Fixture
 * tree in a fresh temporary folder.
 */
#include "index/index.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <fstream>

#include "index/queries.hpp"
#include "index/walk_rows.hpp"
#include "json/writer.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::index {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Quotes a string as a JSON string literal with json::append_quoted, so temporary paths can be
// spliced into the hand-built argument texts.
std::string json_text(std::string_view s) {
    std::string q;
    json::append_quoted(q, s);
    return q;
}

// Scan options used by most command tests; the refresh test passes its own with no_dup false so
// that it gets a duplicate group.
const std::string kOpts = R"({"top_n":20,"dup_min_mb":4,"no_dup":true})";

// An answer parsed, kept with its parser.
struct Answer {
    // The parser is kept next to root because a simdjson DOM element points into the parser's
    // buffer and is only valid while that parser lives and is not reused.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    explicit Answer(const Result<std::string>& r) {
        // A failed call is recorded as a test failure, and the literal null is parsed in its place
        // so that root still holds a parsed element.
        EXPECT_TRUE(r) << r.error();
        root = parser.parse(r ? *r : std::string("null"));
    }
    simdjson::dom::element operator[](std::string_view key) const { return root[key]; }
};

// Collects the "name" field of each element of a JSON array, in order, so tests can compare whole
// orderings at once.
std::vector<std::string> names(simdjson::dom::element list) {
    std::vector<std::string> out;
    for (auto e : list.get_array()) out.emplace_back(std::string_view(e["name"]));
    return out;
}

TEST(IndexBuilder, LaysOutEachFolderLargestFirstAndAddsUpItsTotals) {
    Builder b;
    const uint32_t root = b.add_folder(kNone, "r", "/r");
    const uint32_t a = b.add_folder(root, "a");
    b.add_file(root, "x", {5, 8, 1000});
    b.add_file(a, "y", {7, 8, 3000});
    b.add_file(a, "z", {3, 4, 2000});
    // Sizes add up to 5 + 7 + 3 + 10 = 25 at the root, disk to 8 + 8 + 4 + 12 = 32, and modified
    // takes the largest of 1000, 3000, 2000 and 500.
    b.add_file(root, "w", {10, 12, 500});  // as large as folder a, met later
    const uint32_t empty = b.add_folder(root, "e");
    b.set_error(empty, "denied");
    auto built = b.finish();
    ASSERT_TRUE(built) << built.error();
    const Index& x = *built;
    EXPECT_EQ(x.rows[0].size, 25u);
    EXPECT_EQ(x.rows[0].disk, 32u);
    EXPECT_EQ(x.rows[0].modified, 3000u);
    // Six entries lie below the root: folders a and e and files x, y, z and w.
    EXPECT_EQ(items_of(x, x.rows[0]), 6u);
    // The root's children occupy one run of rows; a and w tie at 10 (7 + 3 for a), with a first,
    // then x at 5 and the empty folder e last.
    const auto [first, last] = child_range(x, 0);
    std::vector<std::string> order;
    for (uint32_t c = first; c < last; ++c) order.emplace_back(name_of(x, x.rows[c]));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "w", "x", "e"}));
    const uint32_t y = find_path(x, "/r/a/y");
    ASSERT_NE(y, kNone);
    EXPECT_EQ(x.rows[y].size, 7u);
    EXPECT_EQ(path_of(x, y), "/r/a/y");
    // A trailing slash still finds folder a, which is y's parent.
    EXPECT_EQ(find_path(x, "/r/a/"), x.rows[y].parent);
    EXPECT_EQ(find_path(x, "/r"), 0u);
    // "/ra" shares only a prefix of characters with "/r", and "/r/a/y/q" would go below a file, so
    // neither resolves.
    for (const char* missing : {"/r/b", "/ra", "/r/a/y/q", "/other"})
        EXPECT_EQ(find_path(x, missing), kNone) << missing;
    const std::string* e = error_of(x, x.rows[find_path(x, "/r/e")]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, "denied");
    EXPECT_EQ(b.entries(), 0u);  // the builder starts over
}

// By disk the map picks, orders and gathers entries by the space they take,
// which need not follow their sizes.
// The blocks of a walk written by two threads, laid out into an index
// large enough to be copied by several threads: every row comes out at its
// path with its facts, each folder's block whole and largest first, and the
// root's row and name as set.
TEST(IndexLayout, CopiesEveryBlockOfALargeWalk) {
    // Each folder gets 3500 files whose sizes run from 0 to 999; folder 1, file 1, for instance,
    // is (31 + 7919) % 1000 = 950 bytes.
    constexpr uint32_t kFolders = 40;
    constexpr uint32_t kFiles = 3500;
    const auto file_size = [](uint32_t folder, uint32_t file) {
        return uint64_t{(folder * 31 + file * 7919) % 1000};
    };
    // Two row spaces stand in for two walking threads; the file blocks of folders alternate
    // between them by d % 2.
    std::vector<WalkRows> spaces(2);
    std::vector<uint64_t> folder_size(kFolders);
    for (uint32_t d = 0; d < kFolders; ++d)
        for (uint32_t f = 0; f < kFiles; ++f) folder_size[d] += file_size(d, f);

    spaces[0].open_block();
    for (uint32_t d = 0; d < kFolders; ++d)
        spaces[0].add("d" + std::to_string(d), d, d, {folder_size[d], folder_size[d] + 1, d});
    std::vector<uint32_t> at(kFolders);
    const BlockNames root_names = spaces[0].block_names();
    std::span<Row> root_block = spaces[0].close_block();
    // sort_block reports, for each row, the number given to add and the row's position after
    // sorting, so at[d] is where folder d lands among the root's children.
    sort_block(root_block, [&](uint32_t d, uint32_t position) { at[d] = position; });
    std::vector<std::span<Row>> blocks;
    std::vector<BlockNames> block_names;
    for (uint32_t d = 0; d < kFolders; ++d) {
        WalkRows& space = spaces[d % 2];
        space.open_block();
        for (uint32_t f = 0; f < kFiles; ++f)
            space.add("f" + std::to_string(f), f, kNone, {file_size(d, f), file_size(d, f) * 2, f});
        block_names.push_back(space.block_names());
        blocks.push_back(space.close_block());
        // The file blocks are sorted too, but no file's position is needed later, so sort_rows
        // takes no callback.
        sort_rows(blocks.back());
    }

    Layout layout(spaces, "r", "/r");
    uint64_t total = 0;
    for (uint64_t size : folder_size) total += size;
    // Root facts are set directly: disk is total + 7 rather than the folders' sum of total + 40,
    // so the check on it shows the set value is kept.
    layout.set_root({total, total + 7, kFiles});
    // The root's block is placed under row 0 with 40 × 3501 = 140040 items; the returned first row
    // plus at[d] is the row of folder d, under which its file block is placed.
    const uint32_t first = layout.place(0, root_block, root_names, kFolders * (kFiles + 1), nullptr);
    for (uint32_t d = 0; d < kFolders; ++d)
        layout.place(first + at[d], blocks[d], block_names[d], kFiles, nullptr);
    auto built = layout.finish();
    ASSERT_TRUE(built) << built.error();
    const Index& x = *built;

    // One root row plus 40 folder rows and 140000 file rows gives 140041 rows.
    ASSERT_EQ(x.rows.size(), 1u + kFolders * (kFiles + 1));
    EXPECT_EQ(name_of(x, x.rows[0]), "r");
    EXPECT_EQ(path_of(x, 0), "/r");
    EXPECT_EQ(x.rows[0].size, total);
    EXPECT_EQ(x.rows[0].disk, total + 7);
    EXPECT_EQ(items_of(x, x.rows[0]), kFolders * (kFiles + 1));
    size_t mismatches = 0;
    // Each row's children are checked for a parent link back to it, non-increasing size, and the
    // facts and path that their name encodes: "d12" is folder 12 and "f7" is file 7.
    for (uint32_t row = 0; row < x.rows.size(); ++row) {
        const auto [begin, end] = child_range(x, row);
        for (uint32_t c = begin; c < end; ++c) {
            const Row& r = x.rows[c];
            const bool in_order = c == begin || x.rows[c - 1].size >= r.size;
            const std::string name(name_of(x, r));
            const uint32_t n = static_cast<uint32_t>(std::stoul(name.substr(1)));
            bool right = r.parent == row && in_order;
            if (row == 0) {
                right = right && is_folder(r) && r.size == folder_size[n] && r.disk == folder_size[n] + 1 &&
                        path_of(x, c) == "/r/" + name && items_of(x, r) == kFiles;
            } else {
                // For a file, the folder number comes from its parent row's name.
                const uint32_t d =
                    static_cast<uint32_t>(std::stoul(std::string(name_of(x, x.rows[row])).substr(1)));
                right = right && !is_folder(r) && r.size == file_size(d, n) &&
                        r.disk == file_size(d, n) * 2 && r.modified == n &&
                        path_of(x, c) == "/r/d" + std::to_string(d) + "/" + name;
            }
            mismatches += right ? 0 : 1;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(IndexMap, MeasuresBySizeOrByDisk) {
    Builder b;
    const uint32_t root = b.add_folder(kNone, "r", "/r");
    b.add_file(root, "big.iso", {100, 4, 0});
    const uint32_t d = b.add_folder(root, "d");
    b.add_file(d, "p", {10, 50, 0});
    b.add_file(d, "q", {20, 40, 0});
    b.add_file(d, "s", {1, 3, 0});
    auto built = b.finish();
    ASSERT_TRUE(built) << built.error();
    auto ask = [&](MapKey key) {
        MapRequest q;
        q.path = "/r";
        q.min_size = 30;
        q.key = key;
        return Answer(map_tree(*built, q));
    };
    // By size, big.iso (100) and d (10 + 20 + 1 = 31) both reach min_size 30, giving 131, but none
    // of d's files does, so all 3 go to d's rest.
    Answer by_size = ask(MapKey::size);
    EXPECT_EQ(uint64_t(by_size["size"]), 131u);
    EXPECT_EQ(names(by_size["children"]), (std::vector<std::string>{"big.iso", "d"}));
    EXPECT_EQ(by_size["children"].at(1)["children"].get_array().size(), 0u);
    EXPECT_EQ(uint64_t(by_size["children"].at(1)["rest"]["count"]), 3u);

    // By disk, big.iso takes only 4 and falls into the root's rest, while d takes 50 + 40 + 3 =
    // 93; the total is 97, and inside d, p (50) leads q (40) with s (3) left over.
    Answer by_disk = ask(MapKey::disk);
    EXPECT_EQ(uint64_t(by_disk["size"]), 97u);
    EXPECT_EQ(names(by_disk["children"]), (std::vector<std::string>{"d"}));
    EXPECT_EQ(uint64_t(by_disk["rest"]["count"]), 1u);
    EXPECT_EQ(uint64_t(by_disk["rest"]["size"]), 4u);
    auto folder = by_disk["children"].at(0);
    EXPECT_EQ(uint64_t(folder["size"]), 93u);
    EXPECT_EQ(names(folder["children"]), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(uint64_t(folder["children"].at(0)["size"]), 50u);
    EXPECT_EQ(uint64_t(folder["rest"]["count"]), 1u);
    EXPECT_EQ(uint64_t(folder["rest"]["size"]), 3u);
}

TEST(IndexGlob, MatchesLikeAShell) {
    struct Case {
        const char* pattern;
        const char* text;
        bool fold;
        bool matches;
    };
    // fold makes the match case-insensitive; an unclosed "[" matches itself, "**" matches the
    // empty name, and "*" also crosses "/" as in the node_modules case.
    const Case cases[] = {
        {"*.log", "a.log", false, true},
        {"*.log", "a.log.1", false, false},
        {"*.LOG", "a.log", true, true},
        {"*.LOG", "a.log", false, false},
        {"a?c", "abc", false, true},
        {"a?c", "ac", false, false},
        {"[ab]*", "beta", false, true},
        {"[!ab]*", "beta", false, false},
        {"[a-c]x", "Bx", true, true},
        {"*a*b*c", "xxaxxbxxc", false, true},
        {"*a*b*c", "xxaxxcxxb", false, false},
        {"[", "[", false, true},
        {"**", "", false, true},
        {"*/node_modules/*", "/p/node_modules/x", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text, c.fold), c.matches) << c.pattern << " ~ " << c.text;
}

// Searches answer exactly what matching every name or path one by one
// would, over an index large enough to be shared out to threads and to
// drop smaller matches on the way.
TEST(IndexSearch, AnswersAsMatchingEachEntryWould) {
    Builder b;
    // Folder i hangs under folder i / 3, so the 399 folders below the root form a tree several
    // levels deep, and 150000 files are spread over all 400 folders in turn.
    const uint32_t root = b.add_folder(kNone, "", "/r/");
    const char* words[] = {"Alpha", "beta", "node_modules", "[x]", "log", "Cache"};
    std::vector<uint32_t> folders{root};
    for (uint32_t i = 0; folders.size() < 400; ++i)
        folders.push_back(b.add_folder(folders[i / 3], std::string(words[i % 6]) + std::to_string(i % 7)));
    for (uint32_t i = 0; i < 150000; ++i)
        b.add_file(folders[i % folders.size()], std::string(words[i % 5]) + std::to_string(i % 13) + ".log",
                   {i % 997, 0, 0});
    auto built = b.finish();
    ASSERT_TRUE(built) << built.error();
    const Index& x = *built;

    std::string long_glob = "/r/";  // more wildcards than the fast matcher holds
    for (int i = 0; i < 35; ++i) long_glob += "*?";
    const std::string patterns[] = {"alpha",
                                    "Alpha",
                                    "*.log",
                                    "*E?a[0-9]*",
                                    "[!ab]*[3]",
                                    "[x]*",
                                    "*/node_modules*/*",
                                    "a/b",
                                    "*/BETA*",
                                    "*/cache1/*log",
                                    "*[/]beta*",
                                    "*a1?b*",
                                    "/r/*/*/alpha?.log",
                                    "*/*[0-9].log",
                                    "*/*ta12.log",
                                    "*1.LOG",
                                    long_glob};
    for (const std::string& pattern : patterns) {
        SearchRequest q;
        q.pattern = pattern;
        q.limit = 7;
        auto answer = search_entries(x, q);
        ASSERT_TRUE(answer) << answer.error();
        simdjson::dom::parser parser;
        simdjson::dom::element got = parser.parse(*answer);

        // The expected answer is rebuilt by brute force: a pattern with *, ? or [ is a glob, one
        // with "/" is matched against whole paths, and one without upper-case letters folds case.
        const bool glob = pattern.find_first_of("*?[") != std::string::npos;
        const bool whole_path = pattern.find('/') != std::string::npos;
        const bool fold =
            std::none_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        std::vector<uint32_t> expected;
        // Row 0 is the root and is never a match.
        for (uint32_t i = 1; i < x.rows.size(); ++i) {
            std::string text = whole_path ? path_of(x, i) : std::string(name_of(x, x.rows[i]));
            std::string needle = pattern;
            // A plain pattern that folds case is compared as a lower-cased substring of a
            // lower-cased name or path.
            if (fold && !glob)
                for (std::string* s : {&text, &needle})
                    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (glob ? glob_match(pattern, text, fold) : text.find(needle) != std::string::npos)
                expected.push_back(i);
        }
        // A stable sort keeps row order among equal sizes, so the search must break ties the same
        // way for its first 7 to agree.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t a, uint32_t c) { return x.rows[a].size > x.rows[c].size; });
        std::vector<std::string> expected_paths;
        for (size_t i = 0; i < std::min<size_t>(7, expected.size()); ++i)
            expected_paths.push_back(path_of(x, expected[i]));
        std::vector<std::string> got_paths;
        for (auto e : got["matches"].get_array()) got_paths.emplace_back(std::string_view(e["path"]));
        EXPECT_EQ(uint64_t(got["total"]), expected.size()) << pattern;
        EXPECT_EQ(got_paths, expected_paths) << pattern;
    }
}

// A tree with a folder of many files, one deep file and an upper-case name.
struct Fixture {
    TempDir t;
    Fixture() {
        for (int i = 0; i < 40; ++i)
            test::write_file(t / "many" / ("f" + std::to_string(i) + ".dat"), 100 + i);
        test::write_file(t / "deep" / "a" / "b" / "Report.PDF", 5000);
        test::write_file(t / "deep" / "a" / "notes.txt", 30);
        test::write_file(t / "top.bin", 7000);
        // 1'000'000'000'000 ms is 1'000'000'000 s, older than the 1'500'000'000 threshold the
        // search test uses.
        test::set_mtime_ms(t / "deep" / "a" / "notes.txt", 1'000'000'000'000);
    }
    std::string root() const { return t.str(); }
    std::string at(const std::string& rel) const { return (t / rel).string(); }
};

TEST(IndexCommands, ListAFolderOfFilesInPagesAndOrders) {
    Fixture f;
    test::Client client;
    // Nothing has been scanned yet in this client, so there is no index to list.
    EXPECT_EQ(client.call("list_entries", R"({"path":"/"})").error(), kNoIndex);
    ASSERT_TRUE(client.call("scan_path", R"({"root":)" + json_text(f.root()) + R"(,"opts":)" + kOpts + "}"));

    Answer page(client.call("list_entries", R"({"path":)" + json_text(f.at("many")) + R"(,"limit":5})"));
    EXPECT_EQ(uint64_t(page["count"]), 40u);
    EXPECT_EQ(uint64_t(page["items"]), 40u);
    // 40 × 100 + (0 + 1 + … + 39) = 4000 + 780 = 4780 bytes.
    EXPECT_EQ(uint64_t(page["size"]), 40u * 100 + 39 * 40 / 2);
    EXPECT_EQ(names(page["entries"]),
              (std::vector<std::string>{"f39.dat", "f38.dat", "f37.dat", "f36.dat", "f35.dat"}));
    auto first = page["entries"].at(0);
    EXPECT_EQ(std::string_view(first["path"]), f.at("many/f39.dat"));
    EXPECT_EQ(uint64_t(first["size"]), 139u);
    EXPECT_FALSE(bool(first["dir"]));
    EXPECT_EQ(std::string_view(first["type"]), "dat");
    // share is the entry's size over its folder's: 139 / 4780.
    EXPECT_NEAR(double(first["share"]), 139.0 / (40 * 100 + 780), 1e-5);

    Answer by_name(client.call("list_entries", R"({"path":)" + json_text(f.at("many")) +
                                                   R"(,"sort":"name","offset":38,"limit":10})"));
    // Sorted as text, the names run f0, f1, f10 … f19, f2, f20 …, ending f8, f9 at positions 38
    // and 39, so only two come back despite the limit of 10.
    EXPECT_EQ(names(by_name["entries"]), (std::vector<std::string>{"f8.dat", "f9.dat"}));
    Answer ascending(client.call(
        "list_entries", R"({"path":)" + json_text(f.at("many")) + R"(,"descending":false,"limit":2})"));
    EXPECT_EQ(names(ascending["entries"]), (std::vector<std::string>{"f0.dat", "f1.dat"}));

    Answer root(client.call("list_entries", R"({"path":)" + json_text(f.root()) + "}"));
    // By size: top.bin 7000, deep 5030, many 4780.
    EXPECT_EQ(names(root["entries"]), (std::vector<std::string>{"top.bin", "deep", "many"}));
    auto deep = root["entries"].at(1);
    EXPECT_TRUE(bool(deep["dir"]));
    // A folder's type is empty rather than taken from an extension.
    EXPECT_EQ(uint64_t(deep["items"]), 4u);  // a, b and two files
    EXPECT_EQ(std::string_view(deep["type"]), "");

    for (const char* bad : {R"({"path":"/nowhere/at/all"})"})
        EXPECT_EQ(client.call("list_entries", bad).error(),
                  std::string(kNotInResultPrefix) + "/nowhere/at/all");
    // An unknown sort key makes the call fail.
    EXPECT_FALSE(client.call("list_entries", R"({"path":)" + json_text(f.root()) + R"(,"sort":"colour"})"));
}

TEST(IndexCommands, SearchFindsFilesBeyondTheLargest) {
    Fixture f;
    test::Client client;
    // top_n is 1, yet search still reaches small files such as notes.txt.
    ASSERT_TRUE(client.call("scan_path", R"({"root":)" + json_text(f.root()) +
                                             R"(,"opts":{"top_n":1,"dup_min_mb":4,"no_dup":true}})"));
    auto search = [&](const std::string& args) { return Answer(client.call("search_entries", args)); };

    Answer notes = search(R"({"pattern":"notes"})");
    ASSERT_EQ(uint64_t(notes["total"]), 1u);
    EXPECT_EQ(std::string_view(notes["matches"].at(0)["path"]), f.at("deep/a/notes.txt"));

    // Smart case: lower case finds either, upper case only itself.
    EXPECT_EQ(uint64_t(search(R"({"pattern":"report"})")["total"]), 1u);
    EXPECT_EQ(uint64_t(search(R"({"pattern":"REPORT"})")["total"]), 0u);
    EXPECT_EQ(uint64_t(search(R"({"pattern":"*.pdf"})")["total"]), 1u);

    Answer dats = search(R"({"pattern":"f*.dat","min_size":130,"limit":3})");
    // f30.dat to f39.dat reach 130 bytes: 10 matches, of which the limit keeps the largest 3 and
    // marks the answer truncated.
    EXPECT_EQ(uint64_t(dats["total"]), 10u);
    EXPECT_TRUE(bool(dats["truncated"]));
    EXPECT_EQ(names(dats["matches"]), (std::vector<std::string>{"f39.dat", "f38.dat", "f37.dat"}));

    // A pattern with a separator is matched against whole paths; folders match too.
    EXPECT_EQ(names(search(R"({"pattern":"*/deep/*"})")["matches"]),
              (std::vector<std::string>{"a", "b", "Report.PDF", "notes.txt"}));
    Answer old = search(R"({"pattern":"*","older_than":1500000000})");
    // Only notes.txt has its modified time set before the threshold; every other file keeps the
    // time it was written.
    EXPECT_EQ(names(old["matches"]), (std::vector<std::string>{"notes.txt"}));
    // An empty pattern is rejected.
    EXPECT_FALSE(client.call("search_entries", R"({"pattern":""})"));
}

TEST(IndexCommands, TypesAndMapOfAFolder) {
    Fixture f;
    test::Client client;
    ASSERT_TRUE(client.call("scan_path", R"({"root":)" + json_text(f.root()) + R"(,"opts":)" + kOpts + "}"));
    Answer types(client.call("type_totals", R"({"path":)" + json_text(f.at("deep")) + "}"));
    auto list = types["types"];
    // deep holds one pdf of 5000 bytes and one txt of 30, listed largest first.
    ASSERT_EQ(list.get_array().size(), 2u);
    EXPECT_EQ(std::string_view(list.at(0)["type"]), "pdf");
    EXPECT_EQ(uint64_t(list.at(0)["size"]), 5000u);
    EXPECT_EQ(std::string_view(list.at(1)["type"]), "txt");
    EXPECT_EQ(uint64_t(list.at(1)["files"]), 1u);

    Answer map(client.call("map_tree", R"({"path":)" + json_text(f.root()) + R"(,"min_size":4000})"));
    // 7000 + 5030 + 4780 = 16810. many reaches min_size 4000, but none of its files does, so all
    // 40 go to its rest.
    EXPECT_EQ(uint64_t(map["size"]), 7000u + 5030 + 4780);
    EXPECT_EQ(names(map["children"]), (std::vector<std::string>{"top.bin", "deep", "many"}));
    auto many = map["children"].at(2);
    EXPECT_EQ(many["children"].get_array().size(), 0u);
    EXPECT_EQ(uint64_t(many["rest"]["count"]), 40u);
    EXPECT_EQ(uint64_t(many["rest"]["size"]), 4780u);
    // deep/a shows b (5000) and leaves notes.txt (30) in its rest.
    auto deep_a = map["children"].at(1)["children"].at(0);
    EXPECT_EQ(names(deep_a["children"]), (std::vector<std::string>{"b"}));
    EXPECT_EQ(uint64_t(deep_a["rest"]["count"]), 1u);
    EXPECT_EQ(uint64_t(deep_a["rest"]["size"]), 30u);

    // "blocks" is not a map key, so the call fails.
    EXPECT_FALSE(
        client.call("map_tree", R"({"path":)" + json_text(f.root()) + R"(,"min_size":1,"key":"blocks"})"));

    // Out of cells: the top is shown, not expanded.
    Answer small(
        client.call("map_tree", R"({"path":)" + json_text(f.root()) + R"(,"min_size":0,"max_cells":2})"));
    EXPECT_EQ(small["children"].get_array().size(), 0u);
    EXPECT_EQ(uint64_t(small["rest"]["count"]), 3u);
    // The larger folders are opened first; one that does not fit stays whole
    // while a smaller one further down still opens.
    Answer some(
        client.call("map_tree", R"({"path":)" + json_text(f.root()) + R"(,"min_size":0,"max_cells":7})"));
    EXPECT_EQ(names(some["children"].at(1)["children"].at(0)["children"]),
              (std::vector<std::string>{"b", "notes.txt"}));
    // many's 40 files would need more cells than remain, so it stays whole while deep is opened
    // down to deep/a's children.
    EXPECT_EQ(some["children"].at(2)["children"].get_array().size(), 0u);
    EXPECT_EQ(uint64_t(some["children"].at(2)["rest"]["count"]), 40u);
}

// Every entry of the walk is in the index, with the result's totals at every
// folder, whatever the number of threads.
TEST(IndexCommands, TheIndexAgreesWithTheResultTree) {
    Fixture f;
    // Three walking threads for this test only, with the variable restored when the test ends.
    test::ScopedEnv threads("TARNWELL_THREADS", "3");
    test::Client client;
    Answer result(client.call("scan_paths", R"({"roots":[)" + json_text(f.at("deep")) + "," +
                                                json_text(f.at("many")) + R"(],"opts":)" + kOpts + "}"));
    // With two roots, the listing's root is the name "<multi-root>", and its items are the
    // result's files and folders together.
    Answer root(client.call("list_entries", R"({"path":"<multi-root>"})"));
    EXPECT_EQ(uint64_t(root["size"]), uint64_t(result["tree"]["size"]));
    EXPECT_EQ(uint64_t(root["items"]), uint64_t(result["files"]) + uint64_t(result["dirs"]));
    auto roots = root["entries"];
    ASSERT_EQ(roots.get_array().size(), 2u);
    EXPECT_EQ(std::string_view(roots.at(0)["path"]), f.at("deep"));
    EXPECT_EQ(std::string_view(roots.at(1)["path"]), f.at("many"));
    Answer b(client.call("list_entries", R"({"path":)" + json_text(f.at("deep/a/b")) + "}"));
    EXPECT_EQ(names(b["entries"]), (std::vector<std::string>{"Report.PDF"}));

    // The map spells out a path only where it does not follow from its
    // folder's path and its name: here the roots', not what lies in them.
    Answer map(client.call("map_tree", R"({"path":"<multi-root>","min_size":0})"));
    EXPECT_EQ(std::string_view(map["path"]), "<multi-root>");
    EXPECT_EQ(std::string_view(map["sep"]), "/");
    auto deep = map["children"].at(0);
    EXPECT_EQ(std::string_view(deep["path"]), f.at("deep"));
    ASSERT_GT(deep["children"].get_array().size(), 0u);
    // A child's path is left out because it follows from deep's path and the name "a".
    EXPECT_EQ(deep["children"].at(0)["path"].error(), simdjson::NO_SUCH_FIELD);
    EXPECT_EQ(std::string_view(deep["children"].at(0)["name"]), "a");
}

// A folder of the page's result with its subfolders in rows, as the scan's
// answer sends the tree (joined paths, the root's path spelled out).
TEST(IndexCommands, FolderRowsAnswerAFolderOfTheResult) {
    Fixture f;
    test::Client client;
    EXPECT_EQ(client.call("folder_rows", R"({"path":"/"})").error(), kNoIndex);
    ASSERT_TRUE(client.call("scan_path", R"({"root":)" + json_text(f.root()) + R"(,"opts":)" + kOpts + "}"));
    Answer deep(client.call("folder_rows", R"({"path":)" + json_text(f.at("deep")) + "}"));
    auto row = deep["rows"];
    // In a row, 0 holds the name, 1 the size, 7 the subfolder rows and 8 the spelled-out path,
    // which only the answer's root row carries.
    EXPECT_EQ(std::string_view(row.at(0)), "deep");
    EXPECT_EQ(uint64_t(row.at(1)), 5030u);
    EXPECT_EQ(std::string_view(row.at(8)), f.at("deep"));
    auto a = row.at(7).at(0);
    EXPECT_EQ(std::string_view(a.at(0)), "a");
    EXPECT_EQ(std::string_view(a.at(7).at(0).at(0)), "b");
    EXPECT_EQ(a.get_array().size(), 8u);  // its path follows from the parent's
    // A file, a partial name ("dee" for "deep") and a path outside the scan all give the same
    // not-in-result error.
    for (const std::string& path : {f.at("top.bin"), f.at("dee"), std::string("/not/there")})
        EXPECT_EQ(client.call("folder_rows", R"({"path":)" + json_text(path) + "}").error(),
                  std::string(kNotInResultPrefix) + path);
}

TEST(IndexCommands, AnOpenedExportKeepsEveryFile) {
    Fixture f;
    TempDir out;
    const std::string file = out.str() + "/export.json";
    // An ncdu-style export: nested arrays are folders whose first element describes the folder
    // itself; mtime 100 is in seconds.
    std::ofstream(file)
        << R"([1,2,{"progname":"ncdu"},[{"name":"/r"},{"name":"x.iso","asize":900,"dsize":1024,"mtime":100},)"
           R"([{"name":"sub"},{"name":"a.txt","asize":10},{"name":"b.txt","asize":20}]]])";
    test::Client client;
    ASSERT_TRUE(client.call("open_scan_file", R"({"path":)" + json_text(file) + R"(,"opts":)" + kOpts + "}"));
    Answer sub(client.call("list_entries", R"({"path":"/r/sub"})"));
    // Within sub, b.txt (20) comes before a.txt (10).
    EXPECT_EQ(names(sub["entries"]), (std::vector<std::string>{"b.txt", "a.txt"}));
    Answer iso(client.call("search_entries", R"({"pattern":"*.iso"})"));
    // modified is in milliseconds: 100 s becomes 100000.
    EXPECT_EQ(uint64_t(iso["matches"].at(0)["modified"]), 100000u);

    // A Tarnwell result holds folders only: they are its index.
    const std::string saved = out.str() + "/saved.json";
    auto scanned =
        client.call("scan_path", R"({"root":)" + json_text(f.root()) + R"(,"opts":)" + kOpts + "}");
    ASSERT_TRUE(scanned);
    std::ofstream(saved) << *scanned;
    ASSERT_TRUE(
        client.call("open_scan_file", R"({"path":)" + json_text(saved) + R"(,"opts":)" + kOpts + "}"));
    Answer root(client.call("list_entries", R"({"path":)" + json_text(f.root()) + "}"));
    // The saved result yields folders only, so top.bin is not listed, but the root size still
    // counts its 7000 bytes.
    EXPECT_EQ(names(root["entries"]), (std::vector<std::string>{"deep", "many"}));
    EXPECT_EQ(uint64_t(root["size"]), 7000u + 5030 + 4780);
    // deep/a lists only its subfolder b; notes.txt is not in the index.
    EXPECT_EQ(uint64_t(Answer(
                  client.call("list_entries", R"({"path":)" + json_text(f.at("deep/a")) + "}"))["count"]),
              1u);
}

}  // namespace
}  // namespace tw::index

namespace tw::index {
namespace {

TEST(IndexCommands, RefreshSplicesAFolderWalkedAgain) {
    Fixture f;
    // Two 300-byte twins in different folders make one duplicate group at this tiny dup_min_mb.
    test::write_file(f.t / "many" / "twin", 300);
    test::write_file(f.t / "deep" / "twin", 300);
    test::Client client;
    EXPECT_EQ(client.call("refresh_folder", R"({"path":)" + json_text(f.root()) + "}").error(), kNoIndex);
    const std::string opts = R"({"top_n":3,"dup_min_mb":0.0001,"no_dup":false})";
    Answer before(client.call("scan_path", R"({"root":)" + json_text(f.root()) + R"(,"opts":)" + opts + "}"));
    ASSERT_EQ(before["duplicates"].get_array().size(), 1u);

    fs::remove(f.t / "deep" / "a" / "b" / "Report.PDF");
    test::write_file(f.t / "deep" / "a" / "new.bin", 9000);
    Answer after(client.call("refresh_folder", R"({"path":)" + json_text(f.at("deep/a")) + "}"));
    EXPECT_EQ(std::string_view(after["refreshed"]), f.at("deep/a"));
    // Report.PDF (5000) is gone and new.bin (9000) is new, so the tree changes by −5000 + 9000
    // while the file count stays the same.
    EXPECT_EQ(uint64_t(after["tree"]["size"]), uint64_t(before["tree"]["size"]) - 5000 + 9000);
    EXPECT_EQ(uint64_t(after["files"]), uint64_t(before["files"]));
    EXPECT_EQ(std::string_view(after["top_files"].at(0)["name"]), "new.bin");
    // Neither twin lies under deep/a, so the group carries no stale flag.
    EXPECT_FALSE(after["duplicates"].at(0)["stale"].is<bool>());  // no copy below deep/a
    std::vector<std::string> types;
    for (auto t : after["types"].get_array()) types.emplace_back(std::string_view(t["ext"]));
    EXPECT_EQ(std::count(types.begin(), types.end(), "pdf"), 0);

    // The index follows, up to the root.
    Answer root(client.call("list_entries", R"({"path":)" + json_text(f.root()) + "}"));
    EXPECT_EQ(uint64_t(root["size"]), uint64_t(after["tree"]["size"]));
    // deep now holds 9000 + 30 + 300 = 9330 and moves ahead of top.bin (7000) and many (4780 + 300
    // = 5080).
    EXPECT_EQ(names(root["entries"]), (std::vector<std::string>{"deep", "top.bin", "many"}));
    EXPECT_EQ(uint64_t(Answer(client.call("search_entries", R"({"pattern":"report"})"))["total"]), 0u);

    // A folder that holds a copy: its group needs a full scan.
    Answer again(client.call("refresh_folder", R"({"path":)" + json_text(f.at("many")) + "}"));
    // many holds a twin, so refreshing it marks the group stale.
    EXPECT_TRUE(bool(again["duplicates"].at(0)["stale"]));
    // ... and keeps needing one when another folder is walked again.
    Answer later(client.call("refresh_folder", R"({"path":)" + json_text(f.at("deep/a")) + "}"));
    EXPECT_TRUE(bool(later["duplicates"].at(0)["stale"]));
    // Refreshing a path outside the result fails with the not-in-result error.
    EXPECT_EQ(client.call("refresh_folder", R"({"path":"/not/there"})").error(),
              std::string(kNotInResultPrefix) + "/not/there");
}

}  // namespace
}  // namespace tw::index
