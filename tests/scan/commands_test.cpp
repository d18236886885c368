/*
 * Drives the scan commands through test::Client as the page would, with JSON argument strings, and
 * checks the answers, the errors and the stream of scan-progress events. The helpers scan_args,
 * parse and progress build the arguments, decode a ScanResult and read the counts of one event.
 * The app's shared counter and stop flag are read and set directly to time a cancel_scan against a
 * running or queued scan. A scan's events must begin at zero, move through the phases in order,
 * and end with one final event that alone carries the directory count. A job that throws must
 * leave no final event.
 */
#include "scan/commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

#include "result/records_json.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;

// Default options: the 20 largest files, duplicate candidates from 4 MiB up, duplicate search on.
const std::string kOpts = R"({"top_n":20,"dup_min_mb":4,"no_dup":false})";

// The root goes through json::append_quoted, so a path holding quotes or backslashes still gives
// valid JSON; opts is pasted in as raw JSON text.
std::string scan_args(const std::string& root, const std::string& opts = kOpts) {
    std::string quoted;
    json::append_quoted(quoted, root);
    return R"({"root":)" + quoted + R"(,"opts":)" + opts + "}";
}

// Failures are recorded with EXPECT rather than ASSERT, and an empty ScanResult is returned, so a
// bad answer fails the test but the caller's later checks still run.
ScanResult parse(const Result<std::string>& answer) {
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return {};
    auto r = result::parse_scan_result(*answer);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : ScanResult{};
}

// value_unsafe assumes the payload holds numeric files and dirs keys; the event's name is checked
// first so that a stray event fails loudly.
ScanProgress progress(const test::Event& e) {
    EXPECT_EQ(e.name, "scan-progress");
    std::string text = e.payload;
    json::Document d;
    ScanProgress p;
    EXPECT_TRUE(json::open_document(d, text));
    p.files = d.doc["files"].get_uint64().value_unsafe();
    p.dirs = d.doc["dirs"].get_uint64().value_unsafe();
    return p;
}

// 30 files spread by i % 3 over d0, d1 and d2, ten in each.
TEST(ScanCommands, ProgressEventsFrameTheScan) {
    TempDir t;
    for (int i = 0; i < 30; ++i) test::write_file(t / ("d" + std::to_string(i % 3)) / std::to_string(i), 10);
    test::Client client;
    const ScanResult r = parse(client.call("scan_path", scan_args(t.str())));
    EXPECT_EQ(r.files, 30u);
    // The shared counter ends at the number of files walked, matching the answer's count.
    EXPECT_EQ(client.app().counter->load(), 30u);
    // Nothing follows the final event, even a period later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto events = client.log.events();
    // At least an opening event and a closing one.
    ASSERT_GE(events.size(), 2u);
    const ScanProgress first = progress(events.front());
    EXPECT_EQ(first.files, 0u);
    EXPECT_EQ(first.dirs, 0u);
    const ScanProgress last = progress(events.back());
    EXPECT_EQ(last.files, 30u);
    // Four directories: the root plus d0, d1 and d2.
    EXPECT_EQ(last.dirs, 4u);
    // Only the last event reports directories; every earlier one carries zero, which is how
    // progress() tells the final event apart in later tests.
    for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(progress(events[i]).dirs, 0u);

    // A fresh client gives an empty event log, so an empty root's events can be compared whole.
    test::Client empty_client;
    TempDir empty;
    parse(empty_client.call("scan_path", scan_args(empty.str())));
    const auto empty_events = empty_client.log.events();
    ASSERT_GE(empty_events.size(), 2u);
    EXPECT_EQ(empty_events.front().payload,
              R"({"files":0,"dirs":0,"phase":"walking","folder":"","bytes_hashed":0,"bytes_to_hash":0})");
    // Even an empty root counts itself, so the final event reports one directory.
    EXPECT_EQ(empty_events.back().payload,
              R"({"files":0,"dirs":1,"phase":"done","folder":"","bytes_hashed":0,"bytes_to_hash":0})");
}

// With dup_min_mb 1 the three 3 MiB files are candidates and the 10-byte file is not; one and two
// share the fill byte q, three uses z.
TEST(ScanCommands, ProgressEventsCarryThePhaseAFolderAndTheBytesHashed) {
    TempDir t;
    test::write_file(t / "a/one", 3 << 20, 'q');
    test::write_file(t / "b/two", 3 << 20, 'q');
    test::write_file(t / "c/three", 3 << 20, 'z');
    test::write_file(t / "c/small", 10);
    test::Client client;
    parse(client.call("scan_path", scan_args(t.str(), R"({"top_n":5,"dup_min_mb":1,"no_dup":false})")));
    const auto events = client.log.events();
    ASSERT_GE(events.size(), 2u);
    // Ranks let the loop check that the phase never goes back: walking 0, hashing 1, done 2.
    const std::map<std::string, int> rank = {{"walking", 0}, {"hashing", 1}, {"done", 2}};
    int last_rank = 0;
    for (const test::Event& e : events) {
        std::string text = e.payload;
        json::Document d;
        ASSERT_TRUE(json::open_document(d, text));
        const std::string phase(d.doc["phase"].get_string().value_unsafe());
        const std::string folder(d.doc["folder"].get_string().value_unsafe());
        const uint64_t hashed = d.doc["bytes_hashed"].get_uint64().value_unsafe();
        const uint64_t planned = d.doc["bytes_to_hash"].get_uint64().value_unsafe();
        // Phases only move forward; a folder is named only while walking.
        ASSERT_EQ(rank.count(phase), 1u) << e.payload;
        EXPECT_GE(rank.at(phase), last_rank) << e.payload;
        // rfind(t.str(), 0) == 0 is a prefix test: any folder named must lie under the scanned
        // root.
        EXPECT_TRUE(folder.empty() || (phase == "walking" && folder.rfind(t.str(), 0) == 0)) << e.payload;
        EXPECT_LE(hashed, planned) << e.payload;
        if (phase == "walking") {
            // Nothing is planned for hashing until the walk is over.
            EXPECT_EQ(planned, 0u) << e.payload;
        }
        last_rank = rank.at(phase);
    }
    // All three files were sampled at both ends, the two alike read whole.
    EXPECT_EQ(events.back().payload, R"({"files":4,"dirs":4,"phase":"done","folder":"","bytes_hashed":)" +
                                         std::to_string(3 * 8192 + 2 * (3 << 20)) + R"(,"bytes_to_hash":)" +
                                         std::to_string(3 * 8192 + 2 * (3 << 20)) + "}");
}

// scan_paths labels its result "<multi-root>" and gives the tree one child for each root.
TEST(ScanCommands, SeveralRoots) {
    TempDir t;
    test::write_file(t / "a/f", 3);
    test::Client client;
    const std::string a = (t / "a").string();
    const ScanResult one =
        parse(client.call("scan_paths", R"({"roots":[")" + a + R"("],"opts":)" + kOpts + "}"));
    EXPECT_EQ(one.root, "<multi-root>");
    EXPECT_EQ(one.tree.children.size(), 1u);

    auto second_missing = client.call(
        "scan_paths", R"({"roots":[")" + a + R"(","/no/such/b","/no/such/c"],"opts":)" + kOpts + "}");
    ASSERT_FALSE(second_missing);
    // Only the first missing root is named, b and not c, so the roots are checked in order and the
    // check stops at the first failure.
    EXPECT_EQ(second_missing.error(), "路径不存在: /no/such/b");

    auto none = client.call("scan_paths", R"({"roots":[],"opts":)" + kOpts + "}");
    ASSERT_FALSE(none);
    // An empty roots list is refused with its own message.
    EXPECT_EQ(none.error(), "请至少输入一个路径");
}

// The answer's tree comes in rows only when the arguments ask so; any other
// word gives nodes, and a value of another type is refused.
TEST(ScanCommands, TheTreeArgumentChoosesRowsOrNodes) {
    TempDir t;
    test::write_file(t / "a/f", 3);
    test::Client client;
    const std::string base = scan_args(t.str());
    // Drops the closing brace of base and opens a tree key, so each case below only appends a
    // value and the brace.
    const std::string with = base.substr(0, base.size() - 1) + R"(,"tree":)";
    // Each pair is the arguments and whether the answer must hold rows; a missing key, "nodes" and
    // null all give nodes.
    for (const auto& [args, rows] : {std::pair{base, false},
                                     {with + R"("rows"})", true},
                                     {with + R"("nodes"})", false},
                                     {with + "null}", false}}) {
        auto answer = client.call("scan_path", args);
        ASSERT_TRUE(answer) << args << ": " << answer.error();
        EXPECT_EQ(answer->find(R"("rows":[)") != std::string::npos, rows) << args;
        if (!rows) {
            EXPECT_EQ(parse(answer).tree.children.size(), 1u) << args;
        }
    }
    // A number for tree is refused, and the error names both the key and the command.
    auto wrong = client.call("scan_path", with + "1}");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("invalid args `tree` for command `scan_path`"), std::string::npos)
        << wrong.error();
}

// The counter and stop flag are preset to non-default values, so any reset by a refused scan would
// show.
TEST(ScanCommands, FailedChecksTouchNothing) {
    test::Client client;
    client.app().counter->store(7);
    client.app().cancel->store(true);
    // The trailing space is part of the path and is kept in the error, so the root is not trimmed.
    auto r = client.call("scan_path", scan_args("/no/such/place "));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "路径不存在: /no/such/place ");
    // top_n given as a string is refused as bad options.
    auto bad_opts = client.call("scan_path", scan_args("/", R"({"top_n":"x"})"));
    EXPECT_FALSE(bad_opts);
    EXPECT_EQ(client.app().counter->load(), 7u);
    EXPECT_TRUE(client.app().cancel->load());
    // A refused scan emits no progress events at all.
    EXPECT_TRUE(client.log.events().empty());
}

TEST(ScanCommands, StopBeforeAScanIsDiscarded) {
    TempDir t;
    test::write_file(t / "f", 1);
    test::Client client;
    // A stop with no scan running answers null, and the later scan is not cancelled by it.
    ASSERT_EQ(*client.call("cancel_scan"), "null");
    EXPECT_FALSE(parse(client.call("scan_path", scan_args(t.str()))).cancelled);
}

// 20000 one-byte files in 40 folders make the walk long enough to stop midway.
TEST(ScanCommands, StopDuringTheWalk) {
    TempDir t;
    for (int i = 0; i < 20000; ++i)
        test::write_file(t / ("d" + std::to_string(i % 40)) / std::to_string(i), 1);
    test::Client client;
    // start runs the command in the background; the loop below waits until 2000 files are counted,
    // so the stop lands during the walk.
    auto scan = client.start("scan_path", scan_args(t.str()));
    while (client.app().counter->load() < 2000) std::this_thread::yield();
    ASSERT_EQ(*client.call("cancel_scan"), "null");
    const ScanResult r = parse(scan->get());
    EXPECT_TRUE(r.cancelled);
    // A scan stopped while walking marks its tree with the stop message.
    EXPECT_EQ(r.tree.error, "已停止");
    EXPECT_LT(r.files, 20000u);
    EXPECT_TRUE(r.duplicates.empty());
    // The final event's file count matches the files the cancelled scan kept.
    EXPECT_EQ(progress(client.log.events().back()).files, r.files);
}

TEST(ScanCommands, StopDuringHashing) {
    TempDir t;
    // Two sparse 500 MiB files, at the hashing limit and so hashed, keep the hashing phase long
    // without filling the disk.
    test::make_sparse(t / "a.img", 500 << 20);
    test::make_sparse(t / "b.img", 500 << 20);
    test::write_file(t / "small", 10);
    test::Client client;
    auto scan = client.start("scan_path", scan_args(t.str()));
    // Once every file is counted, the walk is over and hashing has begun.
    while (client.app().counter->load() < 3) std::this_thread::yield();
    // The counter reaching 3 means the walk counted every file, so this stop falls in hashing.
    ASSERT_EQ(*client.call("cancel_scan"), "null");
    const ScanResult r = parse(scan->get());
    EXPECT_TRUE(r.cancelled);
    // Stopped after the walk, the tree is whole and carries no error; only the duplicate search is
    // dropped.
    EXPECT_FALSE(r.tree.error.has_value());
    EXPECT_EQ(r.tree.files, 3u);
    EXPECT_EQ(r.top_files.size(), 3u);
    EXPECT_TRUE(r.duplicates.empty());
}

TEST(ScanCommands, AStopStopsTheScansAskedForBeforeIt) {
    // One worker: the second scan waits in the queue while the Stop comes.
    TempDir t;
    test::make_sparse(t / "a.img", 500 << 20);
    test::make_sparse(t / "b.img", 500 << 20);
    // Client(1) gives a single worker, so the second scan below cannot start until the first ends.
    test::Client client(1);
    auto running = client.start("scan_path", scan_args(t.str()));
    while (client.app().counter->load() < 2) std::this_thread::yield();
    // Started after the first scan has counted both files, and queued behind it when the stop is
    // sent.
    auto waiting = client.start("scan_path", scan_args(t.str()));
    ASSERT_EQ(*client.call("cancel_scan"), "null");
    EXPECT_TRUE(parse(running->get()).cancelled);
    EXPECT_TRUE(parse(waiting->get()).cancelled);
    // A scan asked for after the stop runs normally.
    EXPECT_FALSE(parse(client.call("scan_path", scan_args(t.str()))).cancelled);
}

TEST(ScanCommands, AJobThatFailsAnswersAnErrorAndStopsTheReporter) {
    test::Client client;
    // run_scan is called directly with a job that throws instead of scanning.
    auto r =
        run_scan(client.app(), [](AppCounter, AppCancel) -> ScanResult { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r);
    // The exception's text follows a fixed prefix in the error.
    EXPECT_EQ(r.error(), "扫描任务异常结束: boom");
    const size_t seen = client.log.events().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto events = client.log.events();
    // After 300 ms the event count is unchanged, so the reporter stopped when the job failed.
    EXPECT_EQ(events.size(), seen);
    for (const test::Event& e : events) EXPECT_EQ(progress(e).dirs, 0u);  // no final event
}

TEST(ScanCommands, OpenScanFileAnswersLikeAScanOfTheTree) {
    TempDir t;
    test::write_file(t / "tree/a/one.bin", 5000);
    test::write_file(t / "tree/b/two.txt", 3000);
    test::write_file(t / "tree/c", 10);
    test::Client client;
    // The tree holds two folders, a file at its top, and files of two extensions.
    const ScanResult scanned = parse(client.call("scan_path", scan_args((t / "tree").string())));
    test::write_text(t / "saved.json", to_json(scanned));
    std::string quoted;
    json::append_quoted(quoted, (t / "saved.json").string());
    auto answer = client.call("open_scan_file", R"({"path":)" + quoted + R"(,"opts":)" + kOpts + "}");
    ASSERT_TRUE(answer) << answer.error();
    // Reopening a saved result answers the same JSON text byte for byte as the scan that made it.
    EXPECT_EQ(*answer, to_json(scanned));

    // A file cut short answers the reader's text with the place.
    test::write_text(t / "saved.json", to_json(scanned).substr(0, 80));
    auto cut = client.call("open_scan_file", R"({"path":)" + quoted + R"(,"opts":)" + kOpts + "}");
    ASSERT_FALSE(cut);
    // The error starts with a fixed prefix and gives the line and column where reading failed.
    EXPECT_EQ(cut.error().rfind("Tarnwell scan result: ", 0), 0u) << cut.error();
    EXPECT_NE(cut.error().find(" at line 1 column "), std::string::npos) << cut.error();
    // opts is required even for open_scan_file.
    EXPECT_EQ(client.call("open_scan_file", R"({"path":)" + quoted + "}").error(),
              "command open_scan_file missing required key opts");
}

}  // namespace
}  // namespace tw::scan

namespace tw::scan {
namespace {

// Run under ThreadSanitizer by ./test: scans and stop requests from several
// threads at once share only the counter and the stop flag.
TEST(ScanCommands, ConcurrentScansAndCancels) {
    TempDir t;
    for (int i = 0; i < 3000; ++i)
        test::write_file(t / ("d" + std::to_string(i % 30)) / std::to_string(i), 5000, 'c');
    test::Client client;
    auto first =
        client.start("scan_path", scan_args(t.str(), R"({"top_n":5,"dup_min_mb":0,"no_dup":false})"));
    auto second = client.start("scan_paths", R"({"roots":[")" + t.str() + R"("],"opts":)" + kOpts + "}");
    // 200 stop requests 200 µs apart race both scans; whether and when each scan stops is not
    // fixed.
    std::thread canceller([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(*client.call("cancel_scan"), "null");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const ScanResult a = parse(first->get());
    const ScanResult b = parse(second->get());
    canceller.join();
    // Only upper bounds hold, since a scan may be cut short at any point.
    EXPECT_LE(a.files, 3000u);
    EXPECT_LE(b.files, 3000u);
}

}  // namespace
}  // namespace tw::scan
