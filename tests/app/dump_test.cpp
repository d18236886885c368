// The dump mode, through the real executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <future>
#include <sstream>

#include "result/records_json.hpp"
#include "support/fixture.hpp"

namespace tw {
namespace {

using test::TempDir;

// Parses a printed scan result, recording a test failure and returning an empty result when it
// cannot be read, so the calling test goes on and its later checks fail instead of crashing.
result::ScanResult parse(const std::string& text) {
    auto r = result::parse_scan_result(text);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : result::ScanResult{};
}

// Two identical 5 MiB files in separate folders plus a 3-byte file: the total is 10 MiB + 3 bytes,
// and the equal pair is large enough to be reported as duplicates.
void make_tree(const TempDir& t) {
    test::write_file(t / "a/one", 5 << 20, 'd');
    test::write_file(t / "b/two", 5 << 20, 'd');
    test::write_file(t / "c", 3);
}

TEST(DumpMode, PrintsIndentedResultToStandardOutput) {
    TempDir t;
    make_tree(t);
    // With no --dump-file the result is printed on standard output, indented two spaces per level,
    // and standard error stays empty.
    const auto p = test::run_process({test::tarnwell_exe(), "--dump", t.str()});
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.err, "");
    ASSERT_GE(p.out.size(), 2u);
    EXPECT_EQ(p.out.rfind("{\n  \"root\": ", 0), 0u);
    EXPECT_EQ(p.out.substr(p.out.size() - 2), "}\n");
    EXPECT_NE(p.out.find("\n    \"children\": [\n      {\n"), std::string::npos);
    EXPECT_NE(p.out.find("\"children\": []"), std::string::npos);
    const result::ScanResult r = parse(p.out);
    EXPECT_EQ(r.root, t.str());
    EXPECT_EQ(r.tree.size, (10u << 20) + 3);
    // The top-level dirs count is one more than the tree's own, so it includes the root folder
    // itself.
    EXPECT_EQ(r.dirs, r.tree.dirs + 1);
    EXPECT_EQ(r.duplicates.size(), 1u);  // 5 MiB files reach the 4 MiB threshold
    EXPECT_EQ(r.top_files.size(), 3u);
}

TEST(DumpMode, WritesToTheDumpFileAndReportsIt) {
    TempDir t;
    make_tree(t);
    TempDir out;
    const std::string file = (out / "result.json").string();
    const auto p = test::run_process({test::tarnwell_exe(), "--dump", t.str(), "--dump-file", file});
    EXPECT_EQ(p.exit_code, 0);
    // With a dump file, standard output carries only a line naming the file.
    EXPECT_EQ(p.out, "dump written: " + file + "\n");
    const std::string text = test::read_file(file);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(parse(text).root, t.str());

    // An existing file is replaced whole.
    test::write_text(file, std::string(1 << 20, ' '));
    // The 1 MiB of spaces must be gone entirely, so the shorter new dump replaces the file instead
    // of overwriting its start; --dump-file also comes first here, before --dump.
    const auto again =
        test::run_process({test::tarnwell_exe(), "--dump-file", file, "--dump", (t / "a").string()});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(parse(test::read_file(file)).tree.size, 5u << 20);
}

TEST(DumpMode, SeveralRootsAndNoDuplicateSearch) {
    TempDir t;
    make_tree(t);
    const auto p = test::run_process(
        {test::tarnwell_exe(), "--dump-multi", (t / "a").string(), (t / "b").string(), "--no-dup"});
    EXPECT_EQ(p.exit_code, 0);
    const result::ScanResult r = parse(p.out);
    // Several roots are joined under a root named <multi-root>, one child per root in the order
    // given.
    EXPECT_EQ(r.root, "<multi-root>");
    ASSERT_EQ(r.tree.children.size(), 2u);
    EXPECT_EQ(r.tree.children[0].path, (t / "a").string());
    EXPECT_EQ(r.tree.children[1].path, (t / "b").string());
    EXPECT_TRUE(r.duplicates.empty());

    // The bare word no-dup after the root also turns off the duplicate search.
    const auto bare = test::run_process({test::tarnwell_exe(), "--dump", t.str(), "no-dup"});
    EXPECT_TRUE(parse(bare.out).duplicates.empty());

    // --dump-multi with no roots still succeeds and prints a tree without children.
    const auto empty = test::run_process({test::tarnwell_exe(), "--dump-multi"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_TRUE(parse(empty.out).tree.children.empty());
}

// Excluded entries are neither walked nor counted; only their number is.
TEST(DumpMode, ExcludedEntriesLeaveOnlyTheirCount) {
    TempDir t;
    make_tree(t);
    test::write_file(t / "b/skip.tmp", 9);
    const auto p = test::run_process(
        {test::tarnwell_exe(), "--dump", t.str(), "--exclude", "a", "--exclude", "*.tmp", "--no-dup"});
    EXPECT_EQ(p.exit_code, 0) << p.err;
    const result::ScanResult r = parse(p.out);
    // Folder a and skip.tmp are the two excluded entries; the files left are b/two and c, 5 MiB +
    // 3 bytes, and the dirs are the root and b.
    EXPECT_EQ(r.excluded, 2u);
    EXPECT_EQ(r.files, 2u);
    EXPECT_EQ(r.tree.size, (5u << 20) + 3);
    EXPECT_EQ(r.dirs, 2u);
    // The excluded file's name appears nowhere in the output.
    EXPECT_EQ(p.out.find("skip.tmp"), std::string::npos);
    EXPECT_NE(p.out.find("\"excluded\": 2"), std::string::npos);
}

// Without a dump switch, an unknown switch opens no window: the usage goes
// to standard error and the exit code is 2.
TEST(WindowedMode, UnknownSwitchPrintsTheUsageAndEndsWithCode2) {
    for (const char* arg : {"--bogus", "-x", "--exclude"}) {
        // Each switch follows a folder, so an unknown switch is caught after a path too; --exclude
        // with no value is unknown here as well.
        const auto p = test::run_process({test::tarnwell_exe(), "/tmp", arg});
        EXPECT_EQ(p.exit_code, 2) << arg;
        EXPECT_EQ(p.out, "") << arg;
        EXPECT_EQ(p.err.rfind(std::string("tarnwell: unknown switch \"") + arg + "\"", 0), 0u) << p.err;
        EXPECT_NE(p.err.find("Usage: tarnwell"), std::string::npos) << arg;
    }
}

TEST(DumpMode, MissingRootIsAResultNotAFailure) {
    TempDir t;
    // A root that does not exist still gives exit code 0, with the OS error text on the tree and
    // one error counted.
    const auto p = test::run_process({test::tarnwell_exe(), "--dump", t.str() + "/missing"});
    EXPECT_EQ(p.exit_code, 0);
    const result::ScanResult r = parse(p.out);
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(r.tree.error, "No such file or directory (os error 2)");
}

TEST(DumpMode, FailuresEndWithCode101AndNothingOnStandardOutput) {
    TempDir t;
    test::write_file(t / "f", 1);
    test::fs::create_directory(t / "d");
    struct Case {
        std::vector<std::string> args;
        std::string err_prefix;
    };
    // Write failures give the OS error text after the write-failed prefix; an argument holding the
    // byte 0xFF, which is not valid UTF-8, is refused with the program's name as prefix.
    const Case cases[] = {
        {{"--dump", t.str(), "--dump-file", t.str() + "/no/such/dir/out.json"},
         "write dump failed: No such file or directory (os error 2)"},
        {{"--dump", t.str(), "--dump-file", t.str() + "/d"},
         "write dump failed: Is a directory (os error 21)"},
        {{"--dump", "bad\xFF"}, "tarnwell: "},
        {{"bad\xFF"}, "tarnwell: "},  // refused before the mode is chosen
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {test::tarnwell_exe()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto p = test::run_process(argv);
        std::string where;
        for (const std::string& a : c.args) where += a + " ";
        EXPECT_EQ(p.exit_code, 101) << where;
        EXPECT_EQ(p.out, "") << where;
        EXPECT_EQ(p.err.rfind(c.err_prefix, 0), 0u) << where << ": " << p.err;
        // Every failure message ends with a newline.
        EXPECT_EQ(p.err.back(), '\n') << where;
    }
    // /dev/full opens without error but fails every write with no space left, so this covers a
    // failure that shows only while writing.
    const auto full =
        test::run_process({test::tarnwell_exe(), "--dump", t.str(), "--dump-file", "/dev/full"});
    EXPECT_EQ(full.exit_code, 101);
    EXPECT_EQ(full.err, "write dump failed: No space left on device (os error 28)\n");
}

TEST(DumpMode, AFailedOrKilledWriteLeavesTheOlderDumpFile) {
    TempDir t;
    make_tree(t);
    // Forty more files make the dump larger than the 1 KiB limit the script sets, so the write is
    // always cut short.
    for (int i = 0; i < 40; ++i) test::write_file(t / "many" / ("file" + std::to_string(i)), 1);
    TempDir out;
    const std::string file = (out / "result.json").string();
    const std::string older = "{\"an older dump\": true}";
    // The file size limit (in KiB) stops the write after 1 KiB: by default
    // with SIGXFSZ, which kills the process; with the signal ignored, as a
    // failed write (as a full disk would).
    const std::string script =
        R"(ulimit -f 1; if [ "$1" = ignore ]; then trap '' XFSZ; fi; shift; exec "$@")";
    struct Case {
        const char* signal;
        int exit_code;
        std::string err;
    };
    // A process killed by SIGXFSZ ends with 128 plus the signal number and prints nothing; with
    // the signal ignored the write fails with the OS error and the exit code is 101.
    const Case cases[] = {
        {"kill", 128 + SIGXFSZ, ""},
        {"ignore", 101, "write dump failed: File too large (os error 27)\n"},
    };
    for (const Case& c : cases) {
        test::write_text(file, older);
        // bash -c runs the script with $0 set to bash and $1 to the signal mode; after shift, exec
        // replaces the shell with the program so the limit and signal setting apply to it.
        const auto p = test::run_process({"/bin/bash", "-c", script, "bash", c.signal, test::tarnwell_exe(),
                                          "--dump", t.str(), "--dump-file", file});
        EXPECT_EQ(p.exit_code, c.exit_code) << c.signal;
        EXPECT_EQ(p.err, c.err) << c.signal;
        EXPECT_EQ(p.out, "") << c.signal;
        // Either way the file keeps the older text, since the new dump is written to another file
        // first.
        EXPECT_EQ(test::read_file(file), older) << c.signal;
        // A failed write removes its temporary file; a killed one cannot.
        for (const std::string& name : test::listing_order(out.path())) {
            if (name == "result.json") continue;
            // Any other file in the folder is a leftover temporary file, allowed only after a
            // kill, and is removed so the next case starts clean.
            EXPECT_EQ(c.signal, std::string("kill")) << name;
            test::fs::remove(out / name);
        }
    }
    // A FIFO is written straight, as before: nothing is renamed over it.
    const std::string fifo = (out / "pipe").string();
    test::make_fifo(fifo);
    // Opening a FIFO blocks until the other end is opened, so the reader starts first on another
    // thread; reader.get() then yields everything written.
    auto reader = std::async(std::launch::async, [&] { return test::read_file(fifo); });
    const auto p = test::run_process({test::tarnwell_exe(), "--dump", t.str(), "--dump-file", fifo});
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(parse(reader.get()).root, t.str());
    struct stat st {};
    // The path is still a FIFO afterwards, so no file was renamed over it.
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(DumpMode, ReadsItsOwnResultBackAsItWasWritten) {
    TempDir t;
    make_tree(t);
    TempDir out;
    const std::string file = (out / "result.json").string();
    ASSERT_EQ(test::run_process({test::tarnwell_exe(), "--dump", t.str(), "--dump-file", file}).exit_code, 0);
    const auto back = test::run_process({test::tarnwell_exe(), "--dump", "--from", file});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    // Reading the scan back with --from prints the same text as was written plus a final newline,
    // which the file itself lacks.
    EXPECT_EQ(back.out, test::read_file(file) + "\n");
}

TEST(DumpMode, ScanFilesThatCannotBeReadLeaveTheOutputAlone) {
    TempDir t;
    // A file cut off mid-value on its third line, after a header array, fails in the export
    // reader; a text file is recognised as neither format; a missing path and a folder get their
    // own messages.
    test::write_text(t / "cut.json",
                     "[1,2,{\"progname\":\"ncdu\"},\n[{\"name\":\"/x\"},\n{\"name\":\"a\",\"asize\":");
    test::write_text(t / "notes.txt", "hello\n");
    test::fs::create_directory(t / "folder");
    test::write_text(t / "out.json", "kept");
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {(t / "cut.json").string(), "ncdu/gdu export: "},
        {(t / "notes.txt").string(),
         "not a scan file (neither a Tarnwell scan result nor an ncdu or gdu export) at line 1 column 1"},
        {(t / "missing.json").string(), "No such file or directory (os error 2)"},
        {(t / "folder").string(), "a folder, not a scan file"},
    };
    for (const Case& c : cases) {
        // Both output formats are tried, and the existing output file must keep its text, so a bad
        // input never touches the output.
        for (const char* format : {"json", "ncdu"}) {
            const auto p =
                test::run_process({test::tarnwell_exe(), "--dump", "--from", c.file, "--dump-format", format,
                                   "--dump-file", (t / "out.json").string()});
            EXPECT_EQ(p.exit_code, 101) << c.file;
            EXPECT_EQ(p.out, "") << c.file;
            EXPECT_EQ(p.err.rfind("tarnwell: " + c.file + ": " + c.error, 0), 0u) << p.err;
            EXPECT_EQ(test::read_file(t / "out.json"), "kept");
        }
    }
    const auto cut = test::run_process({test::tarnwell_exe(), "--dump", "--from", (t / "cut.json").string()});
    EXPECT_NE(cut.err.find(" at line 3 column "), std::string::npos) << cut.err;
}

TEST(DumpMode, UnreadableFolderIsRecordedWhenRunUnprivileged) {
    TempDir t;
    // open_up_to_root is applied to the temporary folder and the executable's folder so the
    // process run by run_as_nobody can reach both.
    test::open_up_to_root(t.path());
    test::write_file(t / "open/f", 4);
    test::write_file(t / "locked/secret", 100);
    test::write_file(t / "locked/deeper/x", 100);
    test::fs::permissions(t / "open", test::fs::perms::all, test::fs::perm_options::replace);
    test::fs::permissions(t / "open/f", test::fs::perms::all, test::fs::perm_options::replace);
    // With every permission removed, the unprivileged process cannot list locked, so its file and
    // subfolder are never seen.
    test::fs::permissions(t / "locked", test::fs::perms::none, test::fs::perm_options::replace);
    test::open_up_to_root(test::fs::path(test::tarnwell_exe()).parent_path());

    const auto p = test::run_as_nobody({test::tarnwell_exe(), "--dump", t.str()});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    const result::ScanResult r = parse(p.out);
    // One error, for locked; the size counts only open/f (4 bytes); tree.dirs counts open and
    // locked, and r.dirs adds the root for 3.
    EXPECT_EQ(r.errors, 1u);
    EXPECT_EQ(r.tree.size, 4u);
    EXPECT_EQ(r.tree.dirs, 2u);
    EXPECT_EQ(r.dirs, 3u);
    ASSERT_EQ(r.tree.children.size(), 2u);
    // locked comes second among the children and is kept with its error, zero size and no
    // children.
    const result::DirNode& locked = r.tree.children[1];
    EXPECT_EQ(locked.name, "locked");
    EXPECT_EQ(locked.error, "Permission denied (os error 13)");
    EXPECT_EQ(locked.size, 0u);
    EXPECT_TRUE(locked.children.empty());
    EXPECT_EQ(r.tree.children[0].name, "open");
}

}  // namespace
}  // namespace tw
