/*
 * Drives the bridge dispatcher through a test client and checks the exact error text for unknown
 * commands, missing keys, wrongly typed or broken arguments, and paths holding NUL. Every
 * rejection case also checks that the client's event log stays empty. Further cases cover
 * undeclared keys, probe, and a task command. Probe writes its tag to a file only when
 * TARNWELL_PROBE_FILE names one. The task command, scan_path, keeps running while inline commands
 * are answered. ScopedEnv swaps one environment variable for a scope; the NUL test uses it to put
 * fake desktop programs first on PATH and to point APPDATA at a temporary folder.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::bridge {
namespace {

// These are valid scan options reused by many cases, so each rejection can be pinned on the one
// argument the case breaks.
const char* kOpts = R"({"top_n":20,"dup_min_mb":4,"no_dup":false})";

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Any earlier value is kept before overwriting, so the destructor can tell an unset variable
    // from an empty one. name_ keeps the caller's pointer rather than a copy, so the name must
    // outlive the object; the string literals used here do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // This puts back the earlier value, or removes the variable when there was none before.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Texts are compared word for word. Command names are case-sensitive, and a nested options object
// names its failing field. With both keys missing, root is reported before opts, so the lookups
// run in that order. A bad escape is reported with its line and column in the argument text.
TEST(Dispatcher, RejectionTexts) {
    test::Client client;
    const std::string opts = kOpts;
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {"Scan_path", "{}", "Command Scan_path not found"},
        {"scanPath", "{}", "Command scanPath not found"},
        {"scan_path", R"({"opts":)" + opts + "}", "command scan_path missing required key root"},
        {"scan_path", R"({"root":"/"})", "command scan_path missing required key opts"},
        {"scan_path", "{}", "command scan_path missing required key root"},
        {"scan_path", R"({"root":5,"opts":)" + opts + "}",
         "invalid args `root` for command `scan_path`: invalid type: integer `5`, expected a string"},
        {"scan_path", R"({"root":"/","opts":{"top_n":-1,"dup_min_mb":4,"no_dup":false}})",
         "invalid args `opts` for command `scan_path`: invalid value: integer `-1`, expected u64"},
        {"scan_path", R"({"root":"/","opts":{"top_n":1,"no_dup":false}})",
         "invalid args `opts` for command `scan_path`: missing field `dup_min_mb`"},
        {"scan_paths", R"({"roots":"/tmp","opts":)" + opts + "}",
         "invalid args `roots` for command `scan_paths`: invalid type: string \"/tmp\", expected a sequence"},
        {"scan_paths", R"({"roots":["/tmp",1],"opts":)" + opts + "}",
         "invalid args `roots` for command `scan_paths`: invalid type: integer `1`, expected a string"},
        {"open_path", R"({"path":null})",
         "invalid args `path` for command `open_path`: invalid type: null, expected a string"},
        {"probe", "[]", "invalid args `tag` for command `probe`: invalid type: sequence, expected a map"},
        {"scan_path", R"({"root":"a\qb","opts":)" + opts + "}",
         R"(invalid args `root` for command `scan_path`: invalid string "a\qb" at line 1 column 15)"},
        {"copy_to_clipboard", "{\n\"text\": \"\\uZZZZ\"}",
         R"(invalid args `text` for command `copy_to_clipboard`: invalid string "\uZZZZ" at line 2 column 17)"},
    };
    for (const Case& c : cases) {
        auto r = client.call(c.name, c.args);
        ASSERT_FALSE(r) << c.name << " " << c.args;
        EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
    }
    // No rejected call may start a scan, so nothing reaches the event log.
    EXPECT_TRUE(client.log.events().empty());
}

// A request whose arguments break off: the parser gives up on the document
// at the first lookup, and no later lookup may touch it.
TEST(Dispatcher, MalformedArgumentsAnswerAnErrorForEveryCommand) {
    test::Client client;
    const char* commands[] = {"scan_path",      "scan_paths",        "reveal_in_explorer",
                              "open_path",      "copy_to_clipboard", "export_report",
                              "save_snapshot",  "delete_snapshot",   "compare_snapshots",
                              "save_ads_cache", "open_ad",           "probe"};
    // Each text breaks off inside an array, an object or after a key, so the parse fails wherever
    // the command's first lookup lands.
    const char* malformed[] = {R"({"a":[})", R"({"a":{"b":})", R"({"a":[1,{]})", "{", R"({"a")"};
    for (const char* name : commands) {
        for (const char* args : malformed) {
            auto r = client.call(name, args);
            ASSERT_FALSE(r) << name << " " << args;
            // rfind from position 0 checks only that the error starts with the prefix, whichever
            // key the command looks up first.
            EXPECT_EQ(r.error().rfind("invalid args `", 0), 0u) << name << " " << args << ": " << r.error();
        }
    }
    // This checks that the error names the command that was called, not just any command.
    auto report = client.call("export_report", R"({"a":[})");
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().find("for command `export_report`"), std::string::npos) << report.error();
    EXPECT_TRUE(client.log.events().empty());
}

// A path that holds U+0000 would reach the system cut short at it: a scan of
// "DIR", say, reported as the original, or a delete of another file.
TEST(Dispatcher, PathsHoldingNulAreRefusedBeforeAnythingIsTouched) {
    // bin holds fake xdg-open and gdbus scripts that only touch a marker file, so any program a
    // command started would leave t/ran behind.
    test::TempDir t, bin, appdata;
    test::write_file(t / "f", 1);
    // The test later checks that this snapshot survives, since delete_snapshot is given an id of
    // s1.json followed by NUL.
    test::write_text(appdata / "Tarnwell/snapshots/s1.json", "{}");
    for (const char* program : {"xdg-open", "gdbus"}) {
        test::write_text(bin / program, "#!/bin/sh\ntouch '" + (t / "ran").string() + "'\n");
        test::fs::permissions(bin / program, test::fs::perms::owner_all);
    }
    const ScopedEnv path("PATH", bin.str() + ":" + std::getenv("PATH"));
    const ScopedEnv data("APPDATA", appdata.str());

    const std::string dir = t.str();
    // This is a minimal well-formed scan result. It lets export_report bind its result argument,
    // so the rejection falls on target.
    const std::string result =
        R"({"root":"/","tree":{"path":"/","name":"","size":0,"files":0,"dirs":0,"modified":0,)"
        R"("children":[]},"top_files":[],"duplicates":[],"files":0,"dirs":1,"errors":0,)"
        R"("elapsed_ms":0,"skipped_large":0})";
    struct Case {
        std::string name;
        std::string args;
        std::string key;
        std::string value;  // as the error shows it
    };
    const Case cases[] = {
        {"scan_path", R"({"root":")" + dir + R"(\u0000x","opts":)" + kOpts + "}", "root", dir + "\\u0000x"},
        {"scan_paths", R"({"roots":["/",")" + dir + R"(\u0000x"],"opts":)" + kOpts + "}", "roots",
         dir + "\\u0000x"},
        {"open_path", R"({"path":")" + dir + R"(/f\u0000x"})", "path", dir + "/f\\u0000x"},
        {"reveal_in_explorer", R"({"path":")" + dir + R"(/f\u0000x"})", "path", dir + "/f\\u0000x"},
        {"export_report",
         R"({"result":)" + result + R"(,"fmt":"csv","target":")" + dir + R"(/out\u0000.csv"})", "target",
         dir + "/out\\u0000.csv"},
        {"delete_snapshot", R"({"id":"s1.json\u0000"})", "id", "s1.json\\u0000"},
        {"compare_snapshots", R"({"a":"s1\u0000","b":"s1"})", "a", "s1\\u0000"},
    };
    test::Client client;
    for (const Case& c : cases) {
        auto r = client.call(c.name, c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), "invalid args `" + c.key + "` for command `" + c.name +
                                 "`: invalid value: string \"" + c.value +
                                 "\", expected a path without NUL characters");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a program started would have run by now
    EXPECT_TRUE(client.log.events().empty());                     // no scan started
    // There is no marker, no output file, and the snapshot is still present, so no command touched
    // the file system.
    EXPECT_FALSE(test::fs::exists(t / "ran"));
    EXPECT_FALSE(test::fs::exists(t / "out"));
    EXPECT_TRUE(test::fs::exists(appdata / "Tarnwell/snapshots/s1.json"));
}

// Keys a command does not declare are skipped, even when they hold nested values. cancel_scan
// answers JSON null, while home_dir answers a JSON string whose first character is a quote.
TEST(Dispatcher, UndeclaredKeysAreIgnored) {
    test::Client client;
    auto r = client.call("cancel_scan", R"({"extra":[1,2,{"x":null}],"more":"y"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    auto home = client.call("home_dir", R"({"path":"/"})");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->front(), '"');
}

// With the variable unset, probe answers null and writes nothing. A file in a missing folder gives
// the OS error text. An existing file has its whole content replaced by the tag, which is why it
// is first filled with longer text.
TEST(Dispatcher, ProbeWritesItsTagOnlyWhenAsked) {
    test::Client client;
    test::TempDir t;
    const std::string file = (t / "probe.txt").string();
    ::unsetenv("TARNWELL_PROBE_FILE");
    auto unset = client.call("probe", R"({"tag":"a"})");
    ASSERT_TRUE(unset);
    EXPECT_EQ(*unset, "null");
    EXPECT_FALSE(test::fs::exists(file));

    ::setenv("TARNWELL_PROBE_FILE", (t.str() + "/missing/probe.txt").c_str(), 1);
    auto missing = client.call("probe", R"({"tag":"a"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    ::setenv("TARNWELL_PROBE_FILE", file.c_str(), 1);
    test::write_text(file, "a much longer earlier content");
    // The tag mixes non-ASCII text, quotes and a newline, and the file must hold it as raw text
    // without JSON escapes.
    auto written = client.call("probe", R"({"tag":"标签 \"x\"\n"})");
    ::unsetenv("TARNWELL_PROBE_FILE");
    ASSERT_TRUE(written) << written.error();
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "标签 \"x\"\n");
}

TEST(Dispatcher, TaskCommandsDoNotHoldUpTheCaller) {
    test::Client client;
    test::TempDir t;
    // 20000 empty files spread over 50 folders give the scan enough work to still be running when
    // cancel_scan arrives.
    for (int i = 0; i < 20000; ++i)
        test::write_file(t / ("d" + std::to_string(i % 50)) / std::to_string(i), 0);
    auto scan = client.start("scan_path", R"({"root":")" + t.str() + R"(","opts":)" + kOpts + "}");
    ASSERT_TRUE(scan);
    // While the scan runs, inline commands are answered at once.
    while (client.app().counter->load() < 100) std::this_thread::yield();
    auto cancel = client.call("cancel_scan");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(*cancel, "null");
    // The scan's answer is awaited only after the cancel, so the inline call must have been
    // answered while the task was still open.
    auto result = scan->get();
    ASSERT_TRUE(result) << result.error();
    // A cancelled scan still answers successfully, with cancelled set to true in its JSON.
    EXPECT_NE(result->find(R"("cancelled":true)"), std::string::npos);
}

}  // namespace
}  // namespace tw::bridge
