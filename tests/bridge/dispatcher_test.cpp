#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::bridge {
namespace {

const char* kOpts = R"({"top_n":20,"dup_min_mb":4,"no_dup":false})";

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
        {"open_path", R"({"path":null})", "invalid args `path` for command `open_path`: invalid type: null, expected a string"},
        {"probe", "[]", "invalid args `tag` for command `probe`: invalid type: sequence, expected a map"},
    };
    for (const Case& c : cases) {
        auto r = client.call(c.name, c.args);
        ASSERT_FALSE(r) << c.name << " " << c.args;
        EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
    }
    EXPECT_TRUE(client.log.events().empty());
}

TEST(Dispatcher, UndeclaredKeysAreIgnored) {
    test::Client client;
    auto r = client.call("cancel_scan", R"({"extra":[1,2,{"x":null}],"more":"y"})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    auto home = client.call("home_dir", R"({"path":"/"})");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->front(), '"');
}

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
    for (int i = 0; i < 20000; ++i) test::write_file(t / ("d" + std::to_string(i % 50)) / std::to_string(i), 0);
    auto scan = client.start("scan_path", R"({"root":")" + t.str() + R"(","opts":)" + kOpts + "}");
    ASSERT_TRUE(scan);
    // While the scan runs, inline commands are answered at once.
    while (client.app().counter->load() < 100) std::this_thread::yield();
    auto cancel = client.call("cancel_scan");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(*cancel, "null");
    auto result = scan->get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->find(R"("cancelled":true)"), std::string::npos);
}

}  // namespace
}  // namespace tw::bridge
