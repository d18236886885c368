// The desktop commands with fake desktop programs first on PATH: each one
// records the argument vector and the input it received.
#include "desktop/desktop.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/posix/desktop.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::desktop {
namespace {

using test::TempDir;

// Fake programs in a folder of their own, put first on PATH for the test.
class FakeDesktop {
public:
    // One shell script is written per desktop program. Each script records its arguments separated
    // by NUL, its standard input, and a listing of the folder it ran in, all under records_ and
    // named after the program. The arguments go to a .tmp file that is renamed last, so an .args
    // file appears only once recording is complete. The script exits non-zero while a .fail file
    // for it exists. PATH is saved first so the destructor can restore it.
    FakeDesktop() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        for (const char* name : {"xdg-open", "gdbus", "xclip", "xsel", "wl-copy"}) {
            const test::fs::path script = bin_ / name;
            test::write_text(script,
                             "#!/bin/sh\n"
                             "rec=\"" +
                                 records_.str() + "/" + name +
                                 "\"\n"
                                 "printf '%s\\0' \"$@\" > \"$rec.args.tmp\"\n"
                                 "cat > \"$rec.stdin\"\n"
                                 "ls -1A > \"$rec.here\"\n"
                                 "mv \"$rec.args.tmp\" \"$rec.args\"\n"
                                 "[ ! -e \"$rec.fail\" ]\n");
            test::fs::permissions(script, test::fs::perms::owner_all);
        }
        use_path(bin_.str() + ":" + old_path_);
    }
    ~FakeDesktop() { use_path(old_path_); }

    void use_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }
    void make_fail(const std::string& program) { test::write_text(records_ / (program + ".fail"), ""); }
    // This tests the .args file, so it sees only runs that finished recording.
    bool ran(const std::string& program) { return test::fs::exists(records_ / (program + ".args")); }

    // The argument vector a program received, waiting for a program that was
    // not waited for.
    std::vector<std::string> args_of(const std::string& program) {
        const auto file = records_ / (program + ".args");
        // Polling stops after 500 tries 10 ms apart, about five seconds, because some commands
        // start the program without waiting for it.
        for (int i = 0; i < 500 && !test::fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> args;
        std::string all = test::read_file(file), one;
        std::stringstream s(all);
        while (std::getline(s, one, '\0')) args.push_back(one);
        return args;
    }
    std::string stdin_of(const std::string& program) {
        return test::read_file(records_ / (program + ".stdin"));
    }
    // The names in the folder the program ran in.
    std::string names_where_run(const std::string& program) {
        return test::read_file(records_ / (program + ".here"));
    }
    // Every record except the .fail markers is removed, so a program set to fail keeps failing
    // across calls.
    void forget() {
        for (auto& e : test::fs::directory_iterator(records_.path()))
            if (e.path().extension() != ".fail") test::fs::remove(e.path());
    }

private:
    std::string old_path_;
    TempDir bin_;
    TempDir records_;
};

// A shell would split, quote or run these names. Each must reach the program as one argument, and
// no file named pwned may appear.
const std::vector<std::string> kAwkwardNames = {"with space", "quote'\"", "$(touch pwned)", "back\\slash;|&"};

TEST(Desktop, OpenPassesThePathAsOneIntactArgument) {
    FakeDesktop fake;
    TempDir t;
    test::Client client;
    for (const std::string& name : kAwkwardNames) {
        const std::string path = (t / name).string();
        test::write_file(path, 1);
        // Records are cleared before each call, so args_of waits for this call's run rather than
        // reading the previous one.
        fake.forget();
        std::string arg;
        // The path is embedded in the request as a quoted JSON string.
        json::append_quoted(arg, path);
        auto r = client.call("open_path", R"({"path":)" + arg + "}");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "null");
        EXPECT_EQ(fake.args_of("xdg-open"), std::vector<std::string>{path});
    }
    EXPECT_FALSE(test::fs::exists("pwned"));

    // A relative path that looks like an option is still a path.
    const std::string old_cwd = test::fs::current_path();
    // The test runs from inside t so the relative name -rf resolves. The expected argument ./-rf
    // shows the name is prefixed, so the program cannot take it as an option.
    test::fs::current_path(t.path());
    test::write_file(t / "-rf", 1);
    fake.forget();
    auto dash = open_path("-rf");
    // The working folder is restored before any assertion, so a failure leaves it as it was.
    test::fs::current_path(old_cwd);
    ASSERT_TRUE(dash) << dash.error();
    EXPECT_EQ(fake.args_of("xdg-open"), std::vector<std::string>{"./-rf"});
}

// A missing path is refused before any program starts. The pause that follows gives a wrongly
// started program time to record itself.
TEST(Desktop, MissingPathsStartNothing) {
    FakeDesktop fake;
    test::Client client;
    for (const char* command : {"open_path", "reveal_in_explorer"}) {
        auto r = client.call(command, R"({"path":"/no/such thing"})");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "路径不存在: /no/such thing");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fake.ran("xdg-open"));
    EXPECT_FALSE(fake.ran("gdbus"));
}

// The file manager is asked first through gdbus with the file's URI. Only when gdbus exits
// non-zero is the containing folder opened with xdg-open. With PATH pointing nowhere both attempts
// fail, and the error ends with the path.
TEST(Desktop, RevealAsksTheFileManagerThenFallsBackToTheFolder) {
    FakeDesktop fake;
    TempDir t;
    const std::string path = (t / "$(touch pwned) it's").string();
    test::write_file(path, 1);
    ASSERT_TRUE(reveal(path));
    const std::vector<std::string> args = fake.args_of("gdbus");
    ASSERT_GE(args.size(), 2u);
    // The URI list is the second-to-last argument, and the last argument is an empty string.
    EXPECT_EQ(args[args.size() - 2], "['" + platform::file_uri(path) + "']");
    // In this example, the name $(touch pwned) it's is percent-encoded as
    // %24%28touch%20pwned%29%20it%27s.
    EXPECT_EQ(platform::file_uri(t.str() + "/$(touch pwned) it's"),
              "file://" + t.str() + "/%24%28touch%20pwned%29%20it%27s");
    EXPECT_EQ(args.back(), "");
    EXPECT_FALSE(fake.ran("xdg-open"));

    fake.forget();
    fake.make_fail("gdbus");
    ASSERT_TRUE(reveal(path));
    EXPECT_EQ(fake.args_of("xdg-open"), std::vector<std::string>{t.str()});

    // Neither a file manager nor a default handler.
    fake.use_path("/nonexistent");
    auto none = reveal(path);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "打开资源管理器失败 [HRESULT -2147024894]: " + path);
}

TEST(Desktop, PathsBeyondTheLimitAreHandedOnFromTheFolderThatHoldsThem) {
    FakeDesktop fake;
    TempDir t;
    const test::fs::path root = t / "deep";
    const std::string folder = "folder-of-a-long-chain";
    // The chain gives a path too long to hand over whole. The program is instead started inside
    // the deepest folder with a short relative argument, and the .here listing confirms where it
    // ran.
    const std::string bottom = test::make_deep_chain(root, 450, 1000, folder);
    std::string arg;
    json::append_quoted(arg, bottom + "/f");
    test::Client client;

    auto opened = client.call("open_path", R"({"path":)" + arg + "}");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(fake.args_of("xdg-open"), std::vector<std::string>{"./f"});
    EXPECT_EQ(fake.names_where_run("xdg-open"), "f\n");

    fake.forget();
    auto revealed = client.call("reveal_in_explorer", R"({"path":)" + arg + "}");
    ASSERT_TRUE(revealed) << revealed.error();
    // Reveal beyond the limit opens the folder itself, as ".", and does not ask gdbus.
    EXPECT_EQ(fake.args_of("xdg-open"), std::vector<std::string>{"."});
    EXPECT_EQ(fake.names_where_run("xdg-open"), "f\n");
    EXPECT_FALSE(fake.ran("gdbus"));

    // Missing beyond the limit is missing as anywhere.
    std::string gone;
    json::append_quoted(gone, bottom + "/gone");
    auto missing = client.call("open_path", R"({"path":)" + gone + "}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "路径不存在: " + bottom + "/gone");
    // The deep chain is removed explicitly once the test is done with it.
    test::remove_deep_chain(root, folder);
}

TEST(Desktop, ClipboardFeedsTheTextToAClipboardProgram) {
    FakeDesktop fake;
    test::Client client;
    ::unsetenv("WAYLAND_DISPLAY");
    auto r = client.call("copy_to_clipboard", R"j({"text":"路径 with \"quotes\"\n$(x)"})j");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fake.args_of("xclip"), (std::vector<std::string>{"-selection", "clipboard"}));
    EXPECT_EQ(fake.stdin_of("xclip"), "路径 with \"quotes\"\n$(x)");

    fake.forget();
    // Empty text still runs the program, with empty input.
    ASSERT_TRUE(copy_to_clipboard("", {}));
    EXPECT_EQ(fake.stdin_of("xclip"), "");

    // The window's own clipboard comes first.
    fake.forget();
    std::string got;
    // When a window clipboard callback is given, it receives the text and no program starts.
    ASSERT_TRUE(copy_to_clipboard("via window", [&](std::string_view text) -> Result<void> {
        got = text;
        return {};
    }));
    EXPECT_EQ(got, "via window");
    EXPECT_FALSE(fake.ran("xclip"));

    fake.use_path("/nonexistent");
    // When no program can be found, the OS not-found error is returned.
    auto none = copy_to_clipboard("x", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No such file or directory (os error 2)");
}

TEST(Desktop, VolumesOfferedAsQuickLinks) {
    // Only volume mounts under /mnt, /media and /run/media are offered. /mnt itself,
    // /run/media/me, deeper paths such as /mnt/a/b/c and /media/me/x/y, and system paths are
    // dropped. The repeated /mnt/data appears once, in first-seen order.
    EXPECT_EQ(platform::offered_volumes({"/", "/proc", "/mnt/data", "/mnt/a/b/c", "/media/usb",
                                         "/media/me/Stick", "/media/me/x/y", "/run/media/me/Disk",
                                         "/run/media/me", "/mnt/data", "/home", "/mnt"}),
              (std::vector<std::string>{"/mnt/data", "/media/usb", "/media/me/Stick", "/run/media/me/Disk"}));
}

// Every offered volume comes with its space, in the same order; the space
// is the file system's own (the numbers df shows), none where there is no
// file system to ask.
TEST(Desktop, VolumesComeWithTheirSpace) {
    const PlatformInfo info = platform_info();
    // volume_space runs parallel to volumes, entry for entry.
    ASSERT_EQ(info.volume_space.size(), info.volumes.size());
    for (size_t i = 0; i < info.volumes.size(); ++i) EXPECT_EQ(info.volume_space[i].path, info.volumes[i]);

    TempDir t;
    auto space = platform::volume_space(t.str());
    ASSERT_TRUE(space.has_value());
    struct statvfs fs;
    ASSERT_EQ(::statvfs(t.str().c_str(), &fs), 0);
    // Total must equal f_blocks times f_frsize from statvfs. Used and free are only checked to fit
    // within total together.
    EXPECT_EQ(space->total, uint64_t{fs.f_blocks} * fs.f_frsize);
    EXPECT_LE(space->used, space->total);
    EXPECT_LE(space->free, space->total - space->used);
    // A path that does not exist has no file system to ask, so it gives nullopt.
    EXPECT_EQ(platform::volume_space(t.str() + "/missing"), std::nullopt);

    test::Client client;
    auto text = client.call("platform_info");
    ASSERT_TRUE(text) << text.error();
    // The bridge's platform_info answer must carry the volume_space array.
    EXPECT_NE(text->find(",\"volume_space\":["), std::string::npos) << *text;
}

TEST(Desktop, HomeFolder) {
    const std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone else", 1);
    // HOME is used as set, spaces included, and an empty HOME gives an empty folder.
    EXPECT_EQ(platform::home_dir(), "/home/someone else");
    test::Client client;
    EXPECT_EQ(*client.call("home_dir"), "\"/home/someone else\"");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(platform::home_dir(), "");
    ::unsetenv("HOME");
    const passwd* user = ::getpwuid(::getuid());
    const std::string from_db = user && user->pw_dir ? user->pw_dir : "";
    // Only with HOME unset does the lookup fall back to the user database entry, and to / when
    // that entry has none.
    EXPECT_EQ(platform::home_dir(), from_db.empty() ? "/" : from_db);
    ::setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace tw::desktop
