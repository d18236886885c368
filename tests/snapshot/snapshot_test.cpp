/*
 * Tests the snapshot store and the comparison of snapshots. Saving writes a scan result as one
 * JSON file per id through a temporary file, and listing reads every valid file back. Loading
 * turns a snapshot into a flat list of entries, largest first and capped in number, which
 * compare_snapshots sorts into added, removed, grown and shrunk paths. Some tests call the store
 * with an explicit folder; others go through the bridge commands of test::Client, which find the
 * same folder through APPDATA.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "snapshot/compare.hpp"
#include "snapshot/store.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::snapshot {
namespace {

using result::DirNode;
using result::ScanResult;

// A temporary APPDATA for the whole test.
class SnapshotStore : public ::testing::Test {
protected:
    // The commands run through Client find this same folder because appdata_ points APPDATA at
    // data_.
    std::string dir() const { return data_.str() + "/Tarnwell/snapshots"; }

    test::TempDir data_;
    // data_ must be declared before appdata_: members are built in declaration order, and this one
    // reads data_.str().
    test::ScopedEnv appdata_{"APPDATA", data_.str()};
};

// Only path and size matter to these tests, so every node has the same name.
DirNode node(std::string path, uint64_t size, std::vector<DirNode> children = {}) {
    DirNode n;
    n.path = std::move(path);
    n.name = "n";
    n.size = size;
    n.children = std::move(children);
    return n;
}

// The file and folder counts are fixed values that no test checks against the tree.
ScanResult result_with(DirNode tree, std::vector<result::FileEntry> top = {}) {
    ScanResult r;
    r.root = tree.path;
    r.tree = std::move(tree);
    r.top_files = std::move(top);
    r.files = 7;
    r.dirs = 3;
    return r;
}

// Escapes the label as a JSON string so that it can go into the command arguments as it is.
std::string quoted(const std::string& s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

// Saves through the bridge command rather than the store function, so the stored folder comes from
// APPDATA.
Result<std::string> save(test::Client& client, const ScanResult& r, const std::string& label) {
    return client.call("save_snapshot",
                       R"({"label":)" + quoted(label) + R"(,"result":)" + result::to_json(r) + "}");
}

TEST_F(SnapshotStore, IdsTimesAndLabels) {
    // An id is "s", the milliseconds, a dash, and their last four digits padded to four. For
    // example, 1734160000123 gives 0123 and 5 gives 0005.
    EXPECT_EQ(snapshot_id(1734160000123), "s1734160000123-0123");
    EXPECT_EQ(snapshot_id(5), "s5-0005");
    EXPECT_EQ(format_created(1734160000123), "2024-12-14 07:06:40");
    EXPECT_EQ(format_created(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_created(951782400000), "2000-02-29 00:00:00");
    // A value beyond what the formatter can show as a time comes back as its plain decimal digits.
    EXPECT_EQ(format_created(18446744073709551615ULL), "18446744073709551615");

    const ScanResult r = result_with(node("/d", 10));
    auto meta = save_snapshot(dir(), r, 10, {}, "  word \t", 1734160000123);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->id, "s1734160000123-0123");
    // Leading and trailing white space, tabs included, is trimmed from the label.
    EXPECT_EQ(meta->label, "word");
    EXPECT_TRUE(test::fs::exists(dir() + "/s1734160000123-0123.json"));
    // Ideographic spaces, no-break spaces and newlines count as white space too. A label that is
    // blank after trimming takes the formatted creation time instead.
    for (const char* blank : {"", "   ", "\xE3\x80\x80\xE3\x80\x80", " \xC2\xA0\n"}) {
        auto m = save_snapshot(dir(), r, 10, {}, blank, 1734160000123);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->label, "2024-12-14 07:06:40") << blank;
    }
    // Trimming takes Unicode white space from both ends, including the line separator, and keeps
    // inner spaces and non-Latin text.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80"
                               "标签 a\xE2\x80\xA8"),
              "标签 a");
}

TEST_F(SnapshotStore, SaveListLoadDelete) {
    test::Client client;
    EXPECT_EQ(*client.call("list_snapshots"), "[]");
    // Listing a folder that does not exist gives an empty list and leaves the folder uncreated.
    EXPECT_FALSE(test::fs::exists(dir()));  // listing creates nothing

    // The child with an empty path is dropped when entries are built, as the expected entries
    // below show.
    const ScanResult r = result_with(node("/d", 300, {node("/d/a", 200), node("", 50), node("/d/b", 100)}),
                                     {{"/d/a/f", "f", 200, 0}, {"/d/z", "z", 1, 0}});
    auto first = save(client, r, " first ");
    ASSERT_TRUE(first) << first.error();
    // The sleep gives the second save a later millisecond and so its own id. Saves in the same
    // millisecond share an id and replace each other.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto second = save(client, r, "");
    ASSERT_TRUE(second) << second.error();

    auto listed = list_snapshots(dir());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The second save had an empty label, so its label is its created text; being newest, it is
    // listed first.
    EXPECT_EQ((*listed)[0].label, (*listed)[0].created);  // newest first
    EXPECT_EQ((*listed)[1].label, "first");
    EXPECT_EQ((*listed)[1].size, 300u);
    EXPECT_EQ((*listed)[1].root, "/d");

    auto loaded = load_snapshot(dir(), (*listed)[1].id);
    ASSERT_TRUE(loaded) << loaded.error();
    std::vector<std::pair<std::string, uint64_t>> entries;
    for (const SnapshotEntry& e : loaded->entries) entries.emplace_back(e.path, e.size);
    // Largest first; a directory before a file of the same size; no empty path.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, uint64_t>>{
                           {"/d", 300}, {"/d/a", 200}, {"/d/a/f", 200}, {"/d/b", 100}, {"/d/z", 1}}));
    const std::string text = test::read_file(dir() + "/" + (*listed)[1].id + ".json");
    // The file is a JSON object whose first key is meta.
    EXPECT_EQ(text.rfind(R"({"meta":{"id":")", 0), 0u);
    EXPECT_EQ(text.back(), '}');

    ASSERT_TRUE(client.call("delete_snapshot", R"({"id":")" + (*listed)[0].id + R"("})"));
    EXPECT_EQ(list_snapshots(dir())->size(), 1u);
    auto again = client.call("delete_snapshot", R"({"id":")" + (*listed)[0].id + R"("})");
    ASSERT_FALSE(again);
    // Deleting an id that is already gone fails with the not-found text instead of succeeding
    // silently.
    EXPECT_EQ(again.error(), "快照不存在或无法删除");
}

TEST_F(SnapshotStore, ListingSkipsWhatIsNotASnapshot) {
    const ScanResult r = result_with(node("/d", 1));
    ASSERT_TRUE(save_snapshot(dir(), r, 1, {}, "ok", 2000));
    const std::string good = test::read_file(dir() + "/s2000-2000.json");
    // Each file below must be skipped: a wrong extension, the extension in capitals, a name that
    // is only the extension, half a file, bytes that are not text, and a folder.
    test::write_text(dir() + "/notes.txt", good);
    test::write_text(dir() + "/upper.JSON", good);
    test::write_text(dir() + "/.json", good);
    test::write_text(dir() + "/truncated.json", good.substr(0, good.size() / 2));
    test::write_text(dir() + "/garbage.json", "\xFF\xFE");
    test::fs::create_directory(dir() + "/folder.json");
    // A copy under another name is listed with the id from its content.
    test::write_text(dir() + "/copy.json", good);
    auto listed = list_snapshots(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, "s2000-2000");
    EXPECT_EQ((*listed)[1].id, "s2000-2000");
    // Deleting that id removes the file named by it, not the copy.
    ASSERT_TRUE(delete_snapshot(dir(), "s2000-2000"));
    EXPECT_TRUE(test::fs::exists(dir() + "/copy.json"));
}

TEST_F(SnapshotStore, ListingRemovesTemporaryFilesOfSavesThatEnded) {
    ASSERT_TRUE(save_snapshot(dir(), result_with(node("/d", 1)), 1, {}, "ok", 2000));
    // A save of this process is still writing; 4194305 lies above the largest
    // process id the kernel hands out, so its writer has ended.
    const std::string live = "s3000-3000.json.tmp-" + std::to_string(::getpid());
    const std::string stale = "s4000-4000.json.tmp-4194305";
    // This writer has also ended, but its target is not a snapshot file, so listing leaves it
    // alone.
    const std::string not_ours = "notes.txt.tmp-4194305";
    for (const std::string& name : {live, stale, not_ours})
        test::write_text(dir() + "/" + name, R"({"meta":)");
    auto listed = list_snapshots(dir());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
    EXPECT_TRUE(test::fs::exists(dir() + "/" + live));
    EXPECT_FALSE(test::fs::exists(dir() + "/" + stale));
    EXPECT_TRUE(test::fs::exists(dir() + "/" + not_ours));
}

#ifndef _WIN32
// (Windows may refuse a rename onto a file that another rename holds open
// at that moment; this runs on POSIX only.)
TEST_F(SnapshotStore, SavesInTheSameMillisecondNeverFail) {
    // Saves of one moment share their id: each replaces the one before,
    // whichever finishes last, and none of them fails.
    const ScanResult r = result_with(node("/d", 1));
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    std::vector<std::thread> savers;
    // Four threads make forty saves each with the same time and so the same id. They race on one
    // target file.
    for (int s = 0; s < 4; ++s)
        savers.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (auto saved = save_snapshot(dir(), r, 1, {}, "same", 5000); !saved) {
                    std::lock_guard lock(failures_mutex);
                    failures.push_back(saved.error());
                }
        });
    for (std::thread& t : savers) t.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    // Only the final file remains: no temporary file of any save is left behind.
    EXPECT_EQ(test::listing_order(dir()), std::vector<std::string>{"s5000-5000.json"});
    auto listed = list_snapshots(dir());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].label, "same");
}
#endif

TEST_F(SnapshotStore, TemporaryFileNames) {
    // A temporary name is the target, ".tmp-", the writer number, a dash and a tail that differs
    // on each call, so two writes never share a temporary file.
    const std::string first = platform::temp_file_name("a.json", 12);
    EXPECT_EQ(first.rfind("a.json.tmp-12-", 0), 0u);
    EXPECT_NE(platform::temp_file_name("a.json", 12), first);
    struct Case {
        std::string name;
        std::optional<std::pair<std::string, int64_t>> parsed;
    };
    // A name with no tail still parses, which is the form the stale-file test uses. An empty or
    // negative writer, a trailing dash, an extra part, a non-digit, or an empty target is
    // rejected.
    const Case cases[] = {
        {first, std::pair<std::string, int64_t>{"a.json", 12}},
        {"a.json.tmp-12", std::pair<std::string, int64_t>{"a.json", 12}},
        {"a.json.tmp-", std::nullopt},
        {"a.json.tmp-12-", std::nullopt},
        {"a.json.tmp--3", std::nullopt},
        {"a.json.tmp-12-3-4", std::nullopt},
        {"a.json.tmp-1x", std::nullopt},
        {".tmp-12", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = platform::parse_temp_file_name(c.name);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->target, c.parsed->first) << c.name;
            EXPECT_EQ(parsed->writer, c.parsed->second) << c.name;
        }
    }
}

TEST_F(SnapshotStore, InvalidIdsAndLoadErrors) {
    test::write_text(dir() + "/...json", "{}");  // what the id ".." would address
    // Ids that are empty or contain a slash, a backslash or ".." are rejected before any file is
    // touched, so the file above survives.
    for (const char* id : {"", "/", "\\", "..", "a/b", "a\\b", "x..y"}) {
        EXPECT_EQ(delete_snapshot(dir(), id).error(), "非法快照编号") << id;
        EXPECT_EQ(load_snapshot(dir(), id).error(), "非法快照编号") << id;
    }
    EXPECT_TRUE(test::fs::exists(dir() + "/...json"));
    // A well-formed id with no file behind it gives the separate not-found text.
    EXPECT_EQ(load_snapshot(dir(), "s1-0001").error(), "快照不存在");

    test::write_text(
        dir() + "/nolabel.json",
        R"({"meta":{"id":"x","created_ms":1,"created":"c","root":"/","files":1,"dirs":1,"size":1},"entries":[]})");
    // Parse errors name the missing field or wrong type, followed by the line and column.
    const std::string missing = load_snapshot(dir(), "nolabel").error();
    EXPECT_EQ(missing.rfind("missing field `label` at line 1 column ", 0), 0u) << missing;
    test::write_text(dir() + "/badtype.json", "{\"meta\":\n{\"id\":5}}");
    const std::string wrong = load_snapshot(dir(), "badtype").error();
    EXPECT_EQ(wrong.rfind("invalid type: integer `5`, expected a string at line 2 column ", 0), 0u) << wrong;
}

TEST_F(SnapshotStore, AFailedWriteLeavesNoPartialFile) {
    const ScanResult r = result_with(node("/d", 1));
    // The target name is taken by a folder: the rename over it fails.
    test::fs::create_directories(dir() + "/s3000-3000.json");
    auto saved = save_snapshot(dir(), r, 1, {}, "x", 3000);
    ASSERT_FALSE(saved);
#ifdef _WIN32
    // Windows refuses the move onto a folder as access denied; its text
    // depends on the system's language.
    const std::string_view code = " (os error 5)";
    EXPECT_TRUE(saved.error().size() > code.size() && saved.error().ends_with(code)) << saved.error();
#else
    // The error text is the system's message followed by the OS error number.
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
#endif
    std::vector<std::string> names = test::listing_order(dir());
    // Only the folder is left: the temporary file written before the failed rename is gone.
    EXPECT_EQ(names, std::vector<std::string>{"s3000-3000.json"});
}

TEST_F(SnapshotStore, EntriesAreCappedToTheLargest) {
    std::vector<DirNode> kids;
    // 300,000 children, sized 0 to 999 in turn, give 300 children of each size.
    for (int i = 0; i < 300000; ++i)
        kids.push_back(node("/big/" + std::to_string(i), static_cast<uint64_t>(i % 1000)));
    const ScanResult r = result_with(node("/big", 500000000, std::move(kids)));
    test::Client client;
    auto meta = save(client, r, "big");
    ASSERT_TRUE(meta) << meta.error();
    auto listed = list_snapshots(dir());
    auto loaded = load_snapshot(dir(), (*listed)[0].id);
    ASSERT_TRUE(loaded);
    // The root and the 199,999 largest children fill the cap of 200,000 entries.
    ASSERT_EQ(loaded->entries.size(), 200000u);
    EXPECT_EQ(loaded->entries[0].path, "/big");
    EXPECT_EQ(loaded->entries[1].size, 999u);
    EXPECT_EQ(loaded->entries.back().size, 333u);  // 300 per size from 999 down; 199,999 of them reach 333
}

// Only the entries and the total size are filled in; all other meta is left default.
Snapshot snap(std::vector<std::pair<std::string, uint64_t>> entries, uint64_t size = 0) {
    Snapshot s;
    s.meta.size = size;
    for (auto& [p, n] : entries) s.entries.push_back({p, n});
    return s;
}

TEST(CompareSnapshots, Cases) {
    // Paths are compared by exact text, so "/Case" counts as removed and "/case" as added. "/same"
    // is unchanged and appears in no list.
    const SnapshotDiff d = compare_snapshots(snap({{"/gone", 100},
                                                   {"/same", 1000},
                                                   {"/shrunk", 1000},
                                                   {"/grown", 400},
                                                   {"/small", 60},
                                                   {"/Case", 5}},
                                                  5000),
                                             snap({{"/new", 300},
                                                   {"/same", 1000},
                                                   {"/shrunk", 400},
                                                   {"/grown", 1000},
                                                   {"/small", 10},
                                                   {"/case", 5}},
                                                  3000));
    ASSERT_EQ(d.added.size(), 2u);
    // Each list is ordered by the size of the change, largest first, so "/new" at 300 comes before
    // "/case" at 5.
    EXPECT_EQ(d.added[0].path, "/new");
    EXPECT_EQ(d.added[0].delta, 300);
    EXPECT_EQ(d.added[1].path, "/case");
    ASSERT_EQ(d.removed.size(), 2u);
    EXPECT_EQ(d.removed[0].path, "/gone");
    EXPECT_EQ(d.removed[0].delta, -100);
    EXPECT_EQ(d.removed[0].after, 0u);
    ASSERT_EQ(d.shrunk.size(), 2u);
    EXPECT_EQ(d.shrunk[0].path, "/shrunk");
    EXPECT_EQ(d.shrunk[0].delta, -600);
    EXPECT_EQ(d.shrunk[1].delta, -50);
    ASSERT_EQ(d.grown.size(), 1u);
    EXPECT_EQ(d.grown[0].delta, 600);
    // The size change is the after total minus the before total: 3000 - 5000 = -2000.
    EXPECT_EQ(d.size_delta, -2000);
    EXPECT_FALSE(d.capped);
    EXPECT_EQ(to_json(d).find(R"("size_delta":-2000)") != std::string::npos, true);

    std::vector<std::pair<std::string, uint64_t>> before, after;
    for (int i = 0; i < 120; ++i) {
        before.push_back({"/p" + std::to_string(i), 1});
        after.push_back({"/p" + std::to_string(i), 2 + static_cast<uint64_t>(i)});
    }
    const SnapshotDiff many = compare_snapshots(snap(before), snap(after));
    // Each path grows by i + 1, from 1 to 120. All 120 are counted, but only the 50 largest, 120
    // down to 71, are kept.
    EXPECT_EQ(many.grown_count, 120u);
    ASSERT_EQ(many.grown.size(), 50u);
    EXPECT_EQ(many.grown[0].delta, 120);
    EXPECT_EQ(many.grown[49].delta, 71);

    Snapshot full = snap({});
    full.entries.resize(200000);
    // A snapshot holding the full 200,000 entries marks the comparison as capped; one fewer does
    // not.
    EXPECT_TRUE(compare_snapshots(snap({}), full).capped);
    full.entries.pop_back();
    EXPECT_FALSE(compare_snapshots(full, snap({})).capped);
    const SnapshotDiff self = compare_snapshots(snap({{"/a", 1}}, 9), snap({{"/a", 1}}, 9));
    EXPECT_EQ(self.added_count + self.removed_count + self.grown_count + self.shrunk_count, 0u);
    // 0 minus the largest uint64 total comes out as -1 once taken as a signed 64-bit value.
    EXPECT_EQ(compare_snapshots(snap({}, 0), snap({}, 18446744073709551615ULL)).size_delta, -1);
}

TEST_F(SnapshotStore, CompareCommandErrors) {
    test::Client client;
    const ScanResult r = result_with(node("/d", 1));
    ASSERT_TRUE(save_snapshot(dir(), r, 1, {}, "x", 4000));
    // Both ids are checked for form and existence, and ".." fails the form check first.
    EXPECT_EQ(client.call("compare_snapshots", R"({"a":"..","b":"nope"})").error(), "非法快照编号");
    EXPECT_EQ(client.call("compare_snapshots", R"({"a":"s4000-4000","b":"gone"})").error(), "快照不存在");
    // Here a is looked up and found missing before b's bad form is reported.
    EXPECT_EQ(client.call("compare_snapshots", R"({"a":"gone","b":".."})").error(), "快照不存在");
    // Comparing a snapshot with itself gives zero in every count and in the size change.
    auto same = client.call("compare_snapshots", R"({"a":"s4000-4000","b":"s4000-4000"})");
    ASSERT_TRUE(same) << same.error();
    EXPECT_NE(
        same->find(R"("added_count":0,"removed_count":0,"grown_count":0,"shrunk_count":0,"size_delta":0)"),
        std::string::npos);
}

}  // namespace
}  // namespace tw::snapshot
