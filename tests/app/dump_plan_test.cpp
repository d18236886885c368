/*
 * Tests command-line parsing without running a scan: wants_dump decides whether a dump switch is
 * present, plan_dump turns the arguments into roots, output file, format, exclusions and a problem
 * text, and parse_windowed_args reads the arguments of the windowed mode. The handover and answer
 * texts exchanged between starts are round-tripped, and the usage text is checked against the
 * system it was built for. Each table case puts a program path in front of its arguments, as argv
 * would hold it.
 */
#include <gtest/gtest.h>

#include "app/dump.hpp"
#include "app/launch.hpp"
#include "app/usage.hpp"

namespace tw::app {
namespace {

TEST(DumpPlan, ArgumentTable) {
    struct Case {
        std::vector<std::string> args;  // after the program path
        std::vector<std::string> roots;
        std::optional<std::string> file;
        bool multi;
        bool no_dup;
    };
    // A lone --dump scans the default root passed to plan_dump, here "/". The word after --dump
    // becomes the root even if it starts with a dash, and a root before --dump counts too, while
    // --other is ignored. --dump-file takes the next word whatever it is, even --dump, and with no
    // next word the file stays unset. --no-dup or a bare no-dup turns on no_dup, the bare word
    // also serving as the root after --dump. --dump-multi takes the words after it as roots,
    // duplicates kept and none by default, and ignores X placed before it.
    const Case cases[] = {
        {{"--dump"}, {"/"}, {}, false, false},
        {{"--dump", "D", "--dump-file", "F"}, {"D"}, "F", false, false},
        {{"--dump-file", "F"}, {"/"}, "F", false, false},
        {{"--dump", "D", "--dump-file"}, {"D"}, {}, false, false},
        {{"D", "--dump"}, {"D"}, {}, false, false},
        {{"--dump", "-x"}, {"-x"}, {}, false, false},
        {{"--dump", "-"}, {"-"}, {}, false, false},
        {{"--dump", "--other", "D"}, {"D"}, {}, false, false},
        {{"--dump", "no-dup"}, {"no-dup"}, {}, false, true},
        {{"--dump", "D", "--no-dup"}, {"D"}, {}, false, true},
        {{"--dump-file", "F", "F", "--dump"}, {"/"}, "F", false, false},
        {{"--dump-file", "--dump"}, {"/"}, "--dump", false, false},
        {{"--dump-multi", "A", "B", "--no-dup"}, {"A", "B"}, {}, true, true},
        {{"--dump-multi"}, {}, {}, true, false},
        {{"X", "--dump-multi", "A", "--dump-file", "F", "B", "A", "--x"}, {"A", "B", "A"}, "F", true, false},
        {{"--dump-multi", "A", "no-dup"}, {"A", "no-dup"}, {}, true, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tarnwell"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        ASSERT_TRUE(wants_dump(args)) << where;
        const DumpPlan plan = plan_dump(args, "/");
        EXPECT_EQ(plan.roots, c.roots) << where;
        EXPECT_EQ(plan.dump_file, c.file) << where;
        EXPECT_EQ(plan.multi, c.multi) << where;
        EXPECT_EQ(plan.no_dup, c.no_dup) << where;
    }
    // Matching is exact and case-sensitive: --DUMP, --dump-files and the bare words dump or from
    // do not ask for a dump.
    for (std::vector<std::string> args : {std::vector<std::string>{"tarnwell"},
                                          {"tarnwell", "--DUMP"},
                                          {"tarnwell", "--dump-files"},
                                          {"tarnwell", "dump", "no-dup"},
                                          {"tarnwell", "from", "S"}})
        EXPECT_FALSE(wants_dump(args)) << args.back();
}

// --exclude takes its value wherever it stands, as often as it is given;
// the values are never roots.
TEST(DumpPlan, ExclusionPatterns) {
    // Each --exclude consumes the word after it, so *.tmp is not a root and D is; in multi mode B
    // is taken by --exclude, leaving A and C as roots.
    const DumpPlan plan = plan_dump({"tarnwell", "--exclude", "A", "--dump", "--exclude", "*.tmp", "D"}, "/");
    EXPECT_EQ(plan.exclude, (std::vector<std::string>{"A", "*.tmp"}));
    EXPECT_EQ(plan.roots, std::vector<std::string>{"D"});
    const DumpPlan multi = plan_dump({"tarnwell", "--dump-multi", "A", "--exclude", "B", "C"}, "/");
    EXPECT_EQ(multi.roots, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(multi.exclude, std::vector<std::string>{"B"});
    // A trailing --exclude with nothing after it is a problem, and exclusions cannot go with
    // --from, which reads an existing scan instead of walking folders.
    EXPECT_EQ(plan_dump({"tarnwell", "--dump", "D", "--exclude"}, "/").problem, "--exclude needs a value");
    EXPECT_EQ(plan_dump({"tarnwell", "--from", "S", "--exclude", "x"}, "/").problem,
              "--from reads a scan file: --exclude applies to scans only");
}

// The windowed mode takes folders and --exclude; "--" ends the switches;
// anything else that looks like a switch is unknown.
TEST(WindowedArgs, FoldersExclusionsAndUnknownSwitches) {
    struct Case {
        std::vector<std::string> args;  // after the program path
        std::vector<std::string> paths;
        std::vector<std::string> exclude;
        std::string unknown;
    };
    // --exclude may come before or after paths; after "--" every word is a path even if it starts
    // with a dash. The first unknown switch is reported and scanning stops there, so /b after
    // --bogus is not taken. --exclude with no value and --no-dup count as unknown in this mode,
    // while a lone "-" and the bare word no-dup are ordinary paths.
    const Case cases[] = {
        {{}, {}, {}, ""},
        {{"/a", "b"}, {"/a", "b"}, {}, ""},
        {{"--exclude", "*.tmp", "/a", "--exclude", "c"}, {"/a"}, {"*.tmp", "c"}, ""},
        {{"/a", "--", "-b", "--x"}, {"/a", "-b", "--x"}, {}, ""},
        {{"/a", "--bogus", "/b"}, {"/a"}, {}, "--bogus"},
        {{"-x"}, {}, {}, "-x"},
        {{"/a", "--exclude"}, {"/a"}, {}, "--exclude"},
        {{"/a", "--no-dup"}, {"/a"}, {}, "--no-dup"},
        {{"-", "no-dup"}, {"-", "no-dup"}, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tarnwell"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        const WindowedArgs w = parse_windowed_args(args);
        EXPECT_EQ(w.unknown, c.unknown) << where;
        // An unknown switch makes the program print its usage and end, so the paths parsed before
        // it are not compared.
        if (!c.unknown.empty()) continue;
        EXPECT_EQ(w.start.paths, c.paths) << where;
        EXPECT_EQ(w.start.exclude, c.exclude) << where;
    }
}

// What a later start hands over, and the answer, read back as written.
TEST(WindowedArgs, HandoverRoundTrip) {
    // The paths hold a space and non-ASCII characters, which must read back byte for byte;
    // open_browser is false, so a reader that ignored it and returned true would be caught.
    const Handover h{{{"/a b", "/日本"}, {"*.tmp"}}, false};
    auto back = read_handover(handover_text(h));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->start.paths, h.start.paths);
    EXPECT_EQ(back->start.exclude, h.start.exclude);
    EXPECT_FALSE(back->open_browser);
    auto answer = read_handover_answer(handover_answer_text({"http://x/#token=1", "/run/f.html"}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->address, "http://x/#token=1");
    EXPECT_EQ(answer->open_file, "/run/f.html");
    // Text that is not JSON is refused rather than read as an empty handover.
    EXPECT_FALSE(read_handover("not json"));
}

TEST(DumpPlan, ScanFilesAndFormats) {
    struct Case {
        std::vector<std::string> args;  // after the program path
        std::vector<std::string> roots;
        std::optional<std::string> from;
        DumpFormat format;
        std::string problem;
    };
    // --from takes the next word as the scan file, even one that looks like a switch, and asks for
    // a dump without --dump; the roots are then empty. --dump-format accepts json and ncdu, in
    // lower case only, with json meaning the program's own format. A missing value, an unknown
    // format, a folder given beside --from, or --from with --dump-multi sets problem, while roots
    // and from still show what was parsed.
    const Case cases[] = {
        {{"--dump", "--from", "S"}, {}, "S", DumpFormat::tarnwell, ""},
        {{"--from", "S"}, {}, "S", DumpFormat::tarnwell, ""},
        {{"--from", "S", "--dump-file", "F"}, {}, "S", DumpFormat::tarnwell, ""},
        {{"--dump", "--from", "S", "--dump-format", "ncdu", "--dump-file", "F"},
         {},
         "S",
         DumpFormat::ncdu,
         ""},
        {{"--dump", "D", "--dump-format", "json"}, {"D"}, {}, DumpFormat::tarnwell, ""},
        {{"--dump-format", "ncdu", "--dump"}, {"/"}, {}, DumpFormat::ncdu, ""},
        {{"--dump-multi", "A", "--dump-format", "ncdu", "B"}, {"A", "B"}, {}, DumpFormat::ncdu, ""},
        {{"--dump", "--from", "--dump-file"}, {}, "--dump-file", DumpFormat::tarnwell, ""},
        {{"--dump", "--from"}, {"/"}, {}, DumpFormat::tarnwell, "--from needs a value"},
        {{"--dump", "--dump-format"}, {"/"}, {}, DumpFormat::tarnwell, "--dump-format needs a value"},
        {{"--dump", "--dump-format", "NCDU"},
         {"/"},
         {},
         DumpFormat::tarnwell,
         "unknown dump format \"NCDU\" (json or ncdu)"},
        {{"--dump", "D", "--from", "S"},
         {"D"},
         "S",
         DumpFormat::tarnwell,
         "--from reads a scan file instead of scanning: leave out the folder \"D\""},
        {{"--dump-multi", "--from", "S"},
         {},
         "S",
         DumpFormat::tarnwell,
         "--from reads a scan file: it does not go with --dump-multi"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tarnwell"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        EXPECT_TRUE(wants_dump(args)) << where;
        const DumpPlan plan = plan_dump(args, "/");
        EXPECT_EQ(plan.roots, c.roots) << where;
        EXPECT_EQ(plan.from, c.from) << where;
        EXPECT_EQ(plan.format, c.format) << where;
        EXPECT_EQ(plan.problem, c.problem) << where;
    }
}

// The usage text speaks of the system it runs on: no window, XDG folder or
// SIGTERM on Windows, where the page's wait is what ends the program.
TEST(Usage, DescribesThisSystem) {
    // The word lists differ per platform, so each build checks that its text names its own options
    // and leaves out those of the other system.
    const std::string text = usage_text();
#ifdef _WIN32
    const char* present[] = {"TARNWELL_PAGE_WAIT_MS", "default web browser", "Ctrl-C", "message box"};
    const char* absent[] = {"XDG_DATA_HOME", "SIGTERM", "TARNWELL_UI", "TARNWELL_CONSOLE",
                            "opens its window"};
#else
    const char* present[] = {"XDG_DATA_HOME", "SIGTERM", "TARNWELL_UI", "opens its window"};
    const char* absent[] = {"TARNWELL_PAGE_WAIT_MS", "message box"};
#endif
    for (const char* word : present) EXPECT_NE(text.find(word), std::string::npos) << word;
    for (const char* word : absent) EXPECT_EQ(text.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tw::app
