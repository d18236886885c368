// The Windows layer against the file system (run under Wine): listing,
// sizes, times, hard links, long paths, sharing, error texts, programs, the
// user's folders, private files and the server's sockets.
#include <gtest/gtest.h>
#include <winsock2.h>
// After winsock2.h, which brings windows.h, whose types they use:
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/desktop.hpp"
#include "platform/dir_stack.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"
#include "platform/win32/rules.hpp"
#include "platform/win32/wide.hpp"
#include "result/tree_stream.hpp"
#include "scan/context.hpp"
#include "scan/duplicates.hpp"
#include "scan/walk.hpp"
#include "snapshot/store.hpp"
#include "support/fixture.hpp"

namespace tw::platform {
namespace {

using test::TempDir;

// Converts WTF-8 text to a wide string for direct Win32 calls. Each UTF-16 unit is copied into a
// wchar_t, which is 16 bits on Windows, so the copy is unit for unit.
std::wstring w(const std::string& utf8) {
    const std::u16string u = win32::wide_from_wtf8(utf8);
    return std::wstring(u.begin(), u.end());
}

// Turns a filesystem path into the WTF-8 text the platform layer takes. It starts from the native
// wide form, so names outside any code page reach the layer whole.
std::string u8(const test::fs::path& p) {
    const std::wstring n = p.native();
    return win32::wtf8_from_wide(std::u16string(n.begin(), n.end()));
}

// The size check comes first, so the compare offset never underflows; an empty tail always
// matches. Error texts are checked by their trailing "(os error N)", because the system text
// before it differs between Windows and Wine.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The entries of one folder: name → kind, size, time.
struct Listed {
    EntryKind kind;
    uint64_t size;
    // The reader gives milliseconds since the Unix epoch; the first test expects a time before
    // 1970 to read as 0.
    uint64_t mtime_ms;
};
// Reads a single folder without going into subfolders, keyed by name. A failed open is recorded as
// a test failure and returns an empty map, so a caller's size assertion fails instead of the
// lookup crashing. The reader is drained until next() answers anything but an entry.
std::map<std::string, Listed> list_one(const std::string& folder) {
    std::map<std::string, Listed> out;
    auto dir = open_dir(folder);
    EXPECT_TRUE(dir) << dir.error();
    if (!dir) return out;
    DirReader reader;
    reader.start(*dir);
    DirEntry e;
    while (reader.next(e) == NextStatus::entry) out[std::string(e.name)] = {e.kind, e.size, e.mtime_ms};
    return out;
}

TEST(Win32Layer, ListingGivesKindsSizesAndTimes) {
    TempDir t;
    const std::string root = u8(t.path());
    test::write_file(t / "five", 5);
    test::write_file(t / "sub" / "seven", 7);
    test::make_sparse(t / "big", (5ULL << 30) + 3);  // past the low 32 bits
    test::write_text(t.path() / u8"中文名", "abc");
    test::set_mtime_ms(t / "five", 1734160000123);
    test::write_file(t / "old", 1);
    // -86400000 is one day before the epoch. The check further down expects 0, so a time before
    // 1970 is clamped instead of wrapping to a huge unsigned value.
    test::set_mtime_ms(t / "old", -86400000);  // before 1970

    const auto listed = list_one(root);
    // The five entries are five, sub, big, the CJK name and old; seven sits inside sub and is not
    // listed here.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed.at("sub").kind, EntryKind::directory);
    EXPECT_EQ(listed.at("five").kind, EntryKind::file);
    EXPECT_EQ(listed.at("five").size, 5u);
    EXPECT_EQ(listed.at("five").mtime_ms, 1734160000123u);
    EXPECT_EQ(listed.at("big").size, (5ULL << 30) + 3);
    EXPECT_EQ(listed.at("中文名").size, 3u);
    EXPECT_EQ(listed.at("old").mtime_ms, 0u);

    // The walker over the same folder: "\" joins, totals as listed.
    scan::ScanContext ctx =
        scan::make_context(scan::ScanOptions{20, 0.0, true}, make_counter(), make_cancel());
    scan::DirNode node = scan::walk_dir(root, ctx);
    result::spell_out_paths(node);
    // walk_dir recurses, so the total adds seven inside sub to the four files at the top: 5 + 7 +
    // the sparse length + 3 + 1.
    EXPECT_EQ(node.size, 5u + 7u + (5ULL << 30) + 3 + 3 + 1);
    EXPECT_EQ(node.files, 5u);
    // Only sub is a folder; the five files are five, seven, big, the CJK name and old.
    EXPECT_EQ(node.dirs, 1u);
    ASSERT_FALSE(node.children.empty());
    // sub is the only folder, so it is the only child node; after spell_out_paths its path is the
    // root joined by a backslash.
    EXPECT_EQ(node.children[0].path, root + "\\sub");
    EXPECT_EQ(node.children[0].name, "sub");
}

TEST(Win32Layer, HardLinksAreListedAsTheFilesTheyAre) {
    TempDir t;
    test::write_file(t / "a", 4096);
    // CreateHardLinkW takes the new name first and the existing file second, so b becomes a second
    // name for a's data.
    ASSERT_TRUE(::CreateHardLinkW((t / "b").c_str(), (t / "a").c_str(), nullptr));
    const auto listed = list_one(u8(t.path()));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.at("a").size, 4096u);
    EXPECT_EQ(listed.at("b").size, 4096u);
    auto meta = stat_path(u8(t / "b"));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_TRUE(meta->is_regular);
    EXPECT_EQ(meta->size, 4096u);
    // The listing tells no identity; the metadata does.
    auto other = stat_path(u8(t / "a"));
    ASSERT_TRUE(other) << other.error();
    // Two names of one file give a link count of 2, and the (dev, ino) pair is what shows they are
    // the same file.
    EXPECT_EQ(meta->nlink, 2u);
    EXPECT_EQ(std::pair(meta->dev, meta->ino), std::pair(other->dev, other->ino));
}

TEST(Win32Layer, PathsPastTheClassicLimitWork) {
    TempDir t;
    std::string deep = u8(t.path());
    // Each segment adds about 26 characters, so sixteen of them put the path well past the classic
    // 260-character limit, and every call below must cope with it.
    for (int i = 0; i < 16; ++i) deep += "\\folder-with-a-long-name-" + std::to_string(i);
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(create_folders(deep));
    const std::string file = deep + "\\leaf.txt";
    ASSERT_TRUE(write_file(file, "leaf!"));
    auto meta = stat_path(file);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->size, 5u);
    auto text = read_file(file);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "leaf!");
    // replace_file overwrites content that already exists; the read after it confirms the new
    // bytes.
    ASSERT_TRUE(replace_file(file, "again"));
    EXPECT_EQ(*read_file(file), "again");

    scan::ScanContext ctx =
        scan::make_context(scan::ScanOptions{20, 0.0, true}, make_counter(), make_cancel());
    const scan::DirNode node = scan::walk_dir(u8(t.path()), ctx);
    EXPECT_EQ(node.files, 1u);
    // Every nested folder counts as a folder, and leaf.txt is the single file.
    EXPECT_EQ(node.dirs, 16u);
    EXPECT_EQ(ctx.errors, 0u);
    ASSERT_TRUE(remove_file(file));
}

// Writes a file through the extended-length form, which takes its name as
// it is.
void put_file(const std::wstring& path, std::string_view bytes) {
    // CREATE_NEW fails when the name exists, so each call makes a fresh file. A failed open ends
    // only this helper through ASSERT_NE, not the calling test.
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    ::CloseHandle(h);
}

TEST(Win32Layer, NamesEndingInADotOrASpaceAreWalkedAndHashedAsListed) {
    // The normalised form of a path drops a trailing dot or space: "a.\g"
    // would be read as "a\g", and "b " as "b".
    TempDir t;
    const std::string root = u8(t.path());
    // The "\\?\" prefix in front of the absolute path, with backslash separators, turns off
    // normalisation, so "a." and "b " are created with their trailing dot and space.
    const std::wstring ext = L"\\\\?\\" + test::fs::absolute(t.path()).make_preferred().native();
    for (const wchar_t* folder : {L"\\a.", L"\\a", L"\\b "})
        ASSERT_TRUE(::CreateDirectoryW((ext + folder).c_str(), nullptr));
    put_file(ext + L"\\a.\\g", "0123456789");
    put_file(ext + L"\\b \\h", "0123456789");
    put_file(ext + L"\\a\\f", "abc");

    // One thread and eight threads run the sequential and the parallel paths of walk_dir_parallel
    // over the same odd names.
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        scan::ScanContext ctx =
            scan::make_context(scan::ScanOptions{20, 0.0, false}, make_counter(), make_cancel());
        ctx.threads = threads;
        scan::DirNode node = scan::walk_dir_parallel(root, ctx, threads);
        result::spell_out_paths(node);
        EXPECT_EQ(ctx.errors, 0u);
        EXPECT_EQ(node.files, 3u);
        std::map<std::string, uint64_t> sizes;
        for (const scan::DirNode& c : node.children) {
            sizes[c.name] = c.size;
            EXPECT_FALSE(c.error) << c.name << ": " << *c.error;
        }
        // "a." and "b " each hold a ten-byte file and "a" holds a three-byte one. Normalising the
        // names would merge "a." into "a", or fail to open "b ".
        EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{{"a.", 10}, {"a", 3}, {"b ", 10}}));
        const auto largest = scan::largest_files(ctx);
        ASSERT_EQ(largest.size(), 3u);
        // Two ten-byte files tie for largest; the test expects the one under "a." first.
        EXPECT_EQ(largest[0].path, root + "\\a.\\g");
        // Both copies are opened and hashed by what was listed.
        const auto groups = scan::find_duplicates(ctx);
        ASSERT_EQ(groups.size(), 1u);
        // g and h both hold "0123456789", so they form the only group; f differs in size.
        EXPECT_EQ(groups[0].paths, (std::vector<std::string>{root + "\\a.\\g", root + "\\b \\h"}));
    }
}

TEST(Win32Layer, ADeviceRootKeepsItsWholePath) {
    // "\\.\" roots resolve to the extended-length form of the same path,
    // past the classic limit too.
    TempDir t;
    std::string deep = u8(t.path());
    // Twelve segments still put the path past 300 characters.
    for (int i = 0; i < 12; ++i) deep += "\\folder-with-a-long-name-" + std::to_string(i);
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(create_folders(deep));
    ASSERT_TRUE(write_file(deep + "\\leaf.txt", "leaf!"));
    // deep.find(':') - 1 is the drive letter's index, so the device path is "\\.\" followed by the
    // whole drive path. For example, "C:\tmp\x" becomes "\\.\C:\tmp\x".
    const std::string device = "\\\\.\\" + deep.substr(deep.find(':') - 1);
    // The expected root differs from the device path only in "." becoming "?"; every later
    // character is kept.
    EXPECT_EQ(walk_root_path(device), "\\\\?\\" + deep.substr(deep.find(':') - 1));
    scan::ScanContext ctx =
        scan::make_context(scan::ScanOptions{20, 0.0, true}, make_counter(), make_cancel());
    const scan::DirNode node = scan::walk_dir_parallel(device, ctx, 2);
    EXPECT_EQ(ctx.errors, 0u);
    EXPECT_EQ(node.files, 1u);
    EXPECT_EQ(node.size, 5u);
}

TEST(Win32Layer, WalksReadTheSpaceFilesTakeOnDiskAndTheirNumbers) {
    // A sparse file takes far less than its length; rounding the length up
    // to clusters would claim all of it.
    TempDir t;
    test::make_sparse(t / "sparse", 100ULL << 20);
    test::write_file(t / "full", 100000);
    ASSERT_TRUE(::CreateHardLinkW((t / "link").c_str(), (t / "full").c_str(), nullptr));
    auto dir = open_dir(u8(t.path()));
    ASSERT_TRUE(dir) << dir.error();
    DirReader reader;
    reader.start(*dir);
    std::map<std::string, DirEntry> listed;
    std::vector<std::string> names;
    DirEntry e;
    while (reader.next(e) == NextStatus::entry) {
        names.emplace_back(e.name);
        listed[names.back()] = e;
    }
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed["sparse"].size, 100ULL << 20);
    // disk is the space allocated: under 1 MiB for the sparse file, although its length is 100
    // MiB.
    EXPECT_LT(listed["sparse"].disk, 1ULL << 20);
    EXPECT_GE(listed["full"].disk, 100000u);
    // For the written file, the allocation is at least its length and within 1 MiB of it, which
    // leaves room for cluster rounding.
    EXPECT_LT(listed["full"].disk, 100000u + (1u << 20));
    // Two links of one file carry one identity.
    EXPECT_NE(listed["full"].ino, 0u);
    EXPECT_EQ(std::pair(listed["full"].dev, listed["full"].ino),
              std::pair(listed["link"].dev, listed["link"].ino));
    // Two separate files must carry different identities.
    EXPECT_NE(listed["full"].ino, listed["sparse"].ino);

    scan::ScanContext ctx =
        scan::make_context(scan::ScanOptions{20, 0.0, true}, make_counter(), make_cancel());
    const scan::DirNode node = scan::walk_dir_parallel(u8(t.path()), ctx, 2);
    // The size counts both names of the linked file: 100 MiB for the sparse file, plus 100000 for
    // full and 100000 for link.
    EXPECT_EQ(node.size, (100ULL << 20) + 200000u);
    // The on-disk total stays under 1 MiB because the sparse file's 100 MiB length is not
    // allocated.
    EXPECT_LT(node.disk, 1ULL << 20);
}

// Online-only cloud files are counted by the walk, but the duplicate search
// never reads them (that would download each): only the local files' bytes
// are hashed, and the result says how many were left out.
TEST(Win32Layer, FilesWhoseContentIsElsewhereAreCountedButNeverRead) {
    TempDir t;
    test::write_file(t / "a.bin", 5000, 'p');
    // Sizes pair up: 5000 for a and b, 6000 for d and e, 7000 for x and y. Files sharing a size
    // also share a fill byte, so only the online-only ending separates them.
    test::write_file(t / "b.online-only", 5000, 'p');
    test::write_file(t / "d.bin", 6000, 'q');
    test::write_file(t / "e.bin", 6000, 'q');
    test::write_file(t / "x.online-only", 7000, 'r');
    test::write_file(t / "y.online-only", 7000, 'r');
    // The program reads the ending once: the test runner names it before.
    ASSERT_EQ(environment_variable("TARNWELL_TEST_ONLINE_ONLY"), std::optional<std::string>(".online-only"))
        << "run with TARNWELL_TEST_ONLINE_ONLY=.online-only";
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        scan::ScanContext ctx =
            scan::make_context(scan::ScanOptions{20, 0.0, false}, make_counter(), make_cancel());
        ctx.threads = threads;
        const scan::DirNode node = scan::walk_dir(u8(t.path()), ctx);
        EXPECT_EQ(node.files, 6u);
        // All six files count in the size: 2 × 5000 + 2 × 6000 + 2 × 7000 = 36000.
        EXPECT_EQ(node.size, 36000u);
        const std::vector<scan::DupGroup> groups = scan::find_duplicates(ctx);
        // Only d and e form a group. a's twin b is online-only, and x and y are both online-only,
        // so none of them is compared by content.
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].paths, (std::vector<std::string>{u8(t / "d.bin"), u8(t / "e.bin")}));
        // The three left out are b, x and y.
        EXPECT_EQ(ctx.skipped_remote, 3u);
        // The bytes hashed are a's 5000 and 6000 for each of d and e; the online-only files add
        // nothing.
        EXPECT_EQ(ctx.status->bytes_hashed(UINT64_MAX), 5000u + 2 * 6000u);
    }
}

TEST(Win32Layer, FilesReadForHashingShareReadWriteAndDelete) {
    TempDir t;
    const std::string path = u8(t / "shared");
    ASSERT_TRUE(write_file(path, "content"));
    // A writer, a rename and a delete all succeed below while this handle is open, which needs the
    // reading handle to share read, write and delete.
    auto in = open_regular_file(path);
    ASSERT_TRUE(in) << in.error();
    // While it is open, others may still write, rename and delete it.
    HANDLE writer =
        ::CreateFileW(w(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_TRUE(::MoveFileW(w(path).c_str(), w(path + "2").c_str()));
    EXPECT_TRUE(::DeleteFileW(w(path + "2").c_str()));
    char buf[16];
    // A positioned read leaves the sequential position where it was.
    auto tail = in->read_at(buf, sizeof buf, 3);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(std::string(buf, *tail), "tent");
    EXPECT_EQ(in->size(), 7u);
    // The sequential read still starts at offset 0 and gets all 7 bytes, even after the file's
    // name was renamed and deleted.
    auto n = in->read(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "content");

    // A file that its writer holds without sharing is passed over with the
    // system's sharing violation.
    ASSERT_TRUE(write_file(path, "locked"));
    HANDLE locker =
        ::CreateFileW(w(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    // The locker handle was opened with share mode 0, so this open must fail while it is held.
    auto refused = open_regular_file(path);
    ::CloseHandle(locker);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(ends_with(refused.error(), "(os error 32)")) << refused.error();
}

TEST(Win32Layer, FailuresCarryTheSystemTextAndNumber) {
    TempDir t;
    test::write_file(t / "file", 1);
    const std::string missing = u8(t / "missing");
    // Each check asserts a failure, a text ending in " (os error N)" and os_code() equal to N.
    auto check = [](const char* what, const auto& r, int code) {
        ASSERT_FALSE(r) << what;
        EXPECT_TRUE(ends_with(r.error(), " (os error " + std::to_string(code) + ")"))
            << what << ": " << r.error();
        EXPECT_EQ(r.os_code(), code) << what;
    };
    // A folder is opened by its handle before it is listed.
    check("opening a missing folder", open_dir(missing), ERROR_FILE_NOT_FOUND);
    // Windows answers 267 (not a directory), Wine 123 (invalid name): the
    // form is what counts.
    auto file = open_dir(u8(t / "file"));
    ASSERT_FALSE(file);
    EXPECT_TRUE(ends_with(file.error(), " (os error " + std::to_string(file.os_code()) + ")"))
        << file.error();
    EXPECT_NE(file.os_code(), 0);
    check("metadata of a missing file", stat_path(missing), ERROR_FILE_NOT_FOUND);
    check("reading a missing file", read_file(missing), ERROR_FILE_NOT_FOUND);
    check("removing a missing file", remove_file(missing), ERROR_FILE_NOT_FOUND);
    // The parent "file" is a regular file, so creating a folder below it fails with
    // ERROR_PATH_NOT_FOUND.
    check("creating below a file", create_folders(u8(t / "file" / "sub")), ERROR_PATH_NOT_FOUND);

    // os_error_text formats any code the same way: the system's text, then " (os error 5)".
    const std::string denied = os_error_text(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(ends_with(denied, "(os error 5)"));
    EXPECT_GT(denied.size(), std::string(" (os error 5)").size());
    // No CR or LF survives in the text, so it fits on a single log line.
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos);
}

TEST(Win32Layer, ArgumentsReachTheProgramUnchanged) {
    // The cases cover a space that needs quotes, an empty argument, an embedded quote, trailing
    // backslashes (which double before a closing quote) and a leading double backslash.
    const std::vector<std::u16string> args = {u"prog.exe", u"a b",   u"",       u"q\"uote",
                                              u"tail\\",   u"x y\\", u"\\\\srv"};
    // command_line joins the arguments into one line. CommandLineToArgvW splits it by the system's
    // rules, and getting back the same list shows the quoting survives the trip.
    const std::u16string line = win32::command_line(args);
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::u16string> back;
    for (int i = 0; i < count; ++i) {
        const std::wstring a = parsed[i];
        back.emplace_back(a.begin(), a.end());
    }
    ::LocalFree(parsed);
    EXPECT_EQ(back, args);
}

TEST(Win32Layer, ProgramsStartWithInputAndReportFailures) {
    // run_with_input gives the exit code; cmd exits with 7 and never reads the input.
    auto code = run_with_input({"cmd.exe", "/c", "exit 7"}, "ignored input");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7);
    // A program that cannot be found fails with error 2, file not found.
    auto missing = launch({"no-such-program-tarnwell.exe"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(ends_with(missing.error(), "(os error 2)")) << missing.error();
    // "cmd" is found without its extension.
    EXPECT_TRUE(find_program("cmd").has_value());
}

// Asks the shell where the Documents known folder is, and returns an empty string on failure.
// CoTaskMemFree is reached on every path and accepts null.
std::string known_documents() {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)))
        out = win32::wtf8_from_wide(win32::as_u16(path));
    ::CoTaskMemFree(path);
    return out;
}

TEST(Win32Layer, HomeAndApplicationDataFolders) {
    struct Saved {
        std::wstring name;
        std::wstring value;
        bool set;
    };
    std::vector<Saved> saved;
    // Both variables are saved, with whether each was set, so the end of the test can restore or
    // delete them.
    for (const wchar_t* n : {L"USERPROFILE", L"APPDATA"}) {
        wchar_t buf[4096];
        // A length of 0 means the variable is unset or empty; either way it counts as not set.
        const DWORD len = ::GetEnvironmentVariableW(n, buf, 4096);
        saved.push_back({n, std::wstring(buf, len), len > 0});
    }
    ::SetEnvironmentVariableW(L"USERPROFILE", L"D:\\\u7528\u6237");
    ::SetEnvironmentVariableW(L"APPDATA", L"D:\\roam");
    // The profile path comes back as UTF-8.
    EXPECT_EQ(home_dir(), "D:\\用户");
    EXPECT_EQ(environment_variable("USERPROFILE"), "D:\\用户");
    // Documents is where the system keeps it, not a folder of the profile's.
    EXPECT_EQ(documents_dir(), known_documents());
    // The application folder is APPDATA with the program's folder joined after it.
    EXPECT_EQ(app_data_dir(), "D:\\roam\\Tarnwell");
    ::SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    // 0xD800 is a lone high surrogate, so APPDATA no longer holds valid UTF-16 text.
    const wchar_t unpaired[] = {L'D', L':', L'\\', static_cast<wchar_t>(0xD800), 0};
    ::SetEnvironmentVariableW(L"APPDATA", unpaired);
    // With USERPROFILE deleted, the home folder falls back to the root of drive C.
    EXPECT_EQ(home_dir(), "C:\\");
    EXPECT_EQ(environment_variable("USERPROFILE"), std::nullopt);
    EXPECT_EQ(environment_variable("APPDATA"), std::nullopt);  // not valid text
    EXPECT_EQ(documents_dir(), known_documents());
    // An unreadable APPDATA also sends the application folder to drive C.
    EXPECT_EQ(app_data_dir(), "C:\\Tarnwell");
    for (const Saved& s : saved) ::SetEnvironmentVariableW(s.name.c_str(), s.set ? s.value.c_str() : nullptr);
    // This runs after the variables are restored, so the default root does not depend on them.
    EXPECT_EQ(default_scan_root(), "C:\\");
}

// Returns the clipboard's Unicode text, or a marker in parentheses when the clipboard cannot be
// opened or holds no text. The markers differ from every text the test sets.
std::wstring clipboard_text() {
    std::wstring out;
    if (!::OpenClipboard(nullptr)) return L"(not opened)";
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            out = text;
            ::GlobalUnlock(data);
        }
    } else {
        out = L"(no text)";
    }
    ::CloseClipboard();
    return out;
}

TEST(Win32Layer, DesktopClipboardRevealAndOpen) {
    // Text outside any one code page arrives whole, and so does no text.
    for (const char* text : {"D:\\视频 and spaces\\ünïcode.bin", ""}) {
        ASSERT_TRUE(set_clipboard_text(text)) << text;
        EXPECT_EQ(clipboard_text(), w(text)) << text;
    }

    TempDir t;
    const std::string missing = u8(t / "no such file");
    // An empty result means the item was revealed. Here the result names the step that failed and
    // carries a negative HRESULT.
    auto failed = reveal_in_file_manager(missing);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->step, RevealFailure::Step::locate);
    EXPECT_LT(failed->code, 0);  // a failing HRESULT
    // Opening a missing file fails with error 2.
    auto opened = open_with_default_handler(missing);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(ends_with(opened.error(), "(os error 2)")) << opened.error();

    const DesktopInfo info = desktop_info();
    EXPECT_EQ(info.os, "windows");
    EXPECT_EQ(info.separator, "\\");
    // Drive C must be among the volumes listed.
    EXPECT_NE(std::find(info.volumes.begin(), info.volumes.end(), "C:\\"), info.volumes.end());
}

TEST(Win32Layer, DrivesTellTheirSpace) {
    auto c = volume_space("C:\\");
    ASSERT_TRUE(c.has_value());
    EXPECT_GT(c->total, 0u);
    EXPECT_LE(c->used, c->total);
    // The free space must fit in what is not used.
    EXPECT_LE(c->free, c->total - c->used);
    // A letter no drive holds.
    const DWORD drives = ::GetLogicalDrives();
    // Scans from Z down to D for the first letter with no drive, tests it once and stops; if every
    // letter is taken, nothing is tested.
    for (int i = 25; i >= 3; --i) {
        if (drives & (1u << i)) continue;
        EXPECT_EQ(volume_space(std::string(1, static_cast<char>('A' + i)) + ":\\"), std::nullopt);
        break;
    }
}

}  // namespace
// Whether the access list of a file or folder admits the running user and
// no one else. Windows keeps the list as given (one entry, protected); Wine
// derives one from the host file's mode, with an entry for SYSTEM beside
// the owner's and one for Everyone where others may read.
void expect_owner_only(const std::string& path) {
    SCOPED_TRACE(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide_path = w(path);
    // Only the DACL is read; dacl points into descriptor, which is freed at the end.
    ASSERT_EQ(::GetNamedSecurityInfoW(wide_path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr);
    // user_sid_text gives the running user's SID in string form, which is then converted for
    // EqualSid.
    auto sid = win32::user_sid_text();
    ASSERT_TRUE(sid) << sid.error();
    PSID user = nullptr, system = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(sid->c_str(), &user));
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", &system));
    bool user_admitted = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &ace));
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // Only allow entries are checked, since other entry types grant no access.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // The SID is stored inline in the entry, starting at SidStart, so that field's address is
        // the SID.
        PSID who = const_cast<DWORD*>(&allowed->SidStart);
        if (::EqualSid(who, user)) {
            // The user counts as admitted only when every FILE_ALL_ACCESS bit is granted.
            user_admitted = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else {
            EXPECT_TRUE(::EqualSid(who, system)) << "entry " << i << " admits someone else";
        }
    }
    EXPECT_TRUE(user_admitted);
    ::LocalFree(system);
    ::LocalFree(user);
    ::LocalFree(descriptor);
}

TEST(Win32Layer, PrivateFilesAdmitTheUserAlone) {
    auto dir = create_private_dir("tarnwell-test-");
    ASSERT_TRUE(dir) << dir.error();
    const std::string file = joined_path(*dir, "open.html");
    // The private file is created with content in one call, inside the private folder.
    ASSERT_TRUE(create_private_file(file, "the secret"));
    expect_owner_only(*dir);
    expect_owner_only(file);
    const auto text = [&file] {
        auto r = read_file(file);
        return r ? *r : "unreadable: " + r.error();
    };
    EXPECT_EQ(text(), "the secret");
    // Never over an existing file.
    auto again = create_private_file(file, "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(ends_with(again.error(), "(os error 80)")) << again.error();
    EXPECT_EQ(text(), "the secret");
    EXPECT_TRUE(remove_file(file));
    EXPECT_TRUE(remove_folder(*dir));
    // Once the folder is removed, its metadata can no longer be read.
    EXPECT_FALSE(stat_path(*dir));
}

// A socket of its own, closed on leaving the scope.
struct TestSocket {
    // The socket is created as soon as the object is, so a TestSocket must come after WSAStartup,
    // or s holds INVALID_SOCKET.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    TestSocket() = default;
    // Copying is deleted, so only one object ever closes a given socket.
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    ~TestSocket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

// A SOCKET is a kernel handle, so GetHandleInformation reads its inherit flag. A failed call also
// counts as not inherited.
bool inherited(SocketHandle s) {
    DWORD flags = 0;
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s)), &flags) &&
           (flags & HANDLE_FLAG_INHERIT);
}

TEST(Win32Layer, ListenersAreExclusiveAndConnectionsKeptFromChildren) {
    WSADATA data;
    // WSAStartup must come before any socket is created; the inner block runs every TestSocket
    // destructor before WSACleanup.
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    {
        TestSocket listener;
        ASSERT_NE(listener.s, INVALID_SOCKET);
        const auto handle = static_cast<SocketHandle>(listener.s);
        // The listener is made non-inheritable before any child could be started.
        keep_from_children(handle);
        EXPECT_FALSE(inherited(handle));
        // The check below shows that allow_address_reuse leaves SO_EXCLUSIVEADDRUSE switched on.
        allow_address_reuse(handle);
        BOOL exclusive = FALSE;
        int length = sizeof exclusive;
        ASSERT_EQ(::getsockopt(listener.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                               reinterpret_cast<char*>(&exclusive), &length),
                  0);
        EXPECT_TRUE(exclusive);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a port; getsockname then writes the chosen port back into
        // at, which the rival and the client reuse.
        ASSERT_EQ(::bind(listener.s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        int at_length = sizeof at;
        ASSERT_EQ(::getsockname(listener.s, reinterpret_cast<sockaddr*>(&at), &at_length), 0);
        ASSERT_EQ(::listen(listener.s, 4), 0);
        u_long non_blocking = 1;
        // Non-blocking mode lets accept_connection return at once when no connection is waiting.
        ASSERT_EQ(::ioctlsocket(listener.s, FIONBIO, &non_blocking), 0);

        // Another socket that asks to share the address is refused.
        TestSocket rival;
        const BOOL yes = TRUE;
        ::setsockopt(rival.s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
        // Even with SO_REUSEADDR set, the rival cannot bind an address the listener holds
        // exclusively.
        EXPECT_NE(::bind(rival.s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

        // Nothing waiting: nothing accepted, and no failure.
        auto none = accept_connection(handle);
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->has_value());

        TestSocket client;
        // A loopback connect completes as soon as the listener queues the connection in its
        // backlog of 4.
        ASSERT_EQ(::connect(client.s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        std::optional<SocketHandle> accepted;
        // The listener never blocks, so it is polled up to 200 times at 10 ms each, about two
        // seconds.
        for (int i = 0; i < 200 && !accepted; ++i) {
            auto r = accept_connection(handle);
            ASSERT_TRUE(r) << r.error();
            if (*r)
                accepted = **r;
            else
                ::Sleep(10);
        }
        ASSERT_TRUE(accepted);
        // Accepted connections must not be inheritable either.
        EXPECT_FALSE(inherited(*accepted));
        // The peer is this very process: never taken for another user's.
        // (A system that cannot name the owner of a connection answers
        // "unknown", and the secret alone guards the page.)
        const std::optional<bool> same = peer_is_same_user(*accepted);
        // Only an answer of false fails: the same user, or unknown, passes.
        EXPECT_NE(same, std::optional<bool>(false));
        std::printf("the peer check of a connection from this process: %s\n",
                    same ? (*same ? "same user" : "another user") : "unknown");
        // The accepted socket is closed here; the listener and the client close through their
        // destructors.
        close_socket(*accepted);
    }
    ::WSACleanup();
}

}  // namespace tw::platform

namespace tw::snapshot {
namespace {

// "C:x" would be relative to drive C's current folder, "x:y" a stream of
// file x: neither may name a snapshot.
TEST(Win32Layer, SnapshotIdsRefuseAColon) {
    // The last case is a bare colon, refused as well.
    for (const char* id : {"C:x", "s1:stream", ":"}) EXPECT_FALSE(valid_snapshot_id(id)) << id;
    // An id made of letters, digits and a dash, with no colon, is accepted.
    EXPECT_TRUE(valid_snapshot_id("s1734160000123-0123"));
}

}  // namespace
}  // namespace tw::snapshot
