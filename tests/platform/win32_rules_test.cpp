// The Windows rules that Wine cannot show: reparse decisions from
// attributes and tags, names with unpaired surrogates, the extended-length
// rule, path joining, and argument quoting.
#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "platform/win32/rules.hpp"

namespace tw::platform::win32 {
namespace {

// In these cases a tag counts only together with the 0x400 attribute bit. With that bit set, the
// link and junction tags give skipped, while the other tags leave the kind to the 0x10 directory
// bit.
TEST(Win32Rules, ReparsePointsWithTheNameSurrogateBitArePassedOver) {
    struct Case {
        uint32_t attributes;
        uint32_t tag;
        EntryKind kind;
    };
    const Case cases[] = {
        {0x10, 0, EntryKind::directory},           {0x20, 0, EntryKind::file},
        {0x410, 0xA000000C, EntryKind::skipped},    // symbolic link to a folder
        {0x420, 0xA000000C, EntryKind::skipped},    // symbolic link to a file
        {0x410, 0xA0000003, EntryKind::skipped},    // junction or mount point
        {0x410, 0x9000601A, EntryKind::directory},  // cloud placeholder folder
        {0x420, 0x9000601A, EntryKind::file},       // cloud placeholder file
        {0x420, 0x80000013, EntryKind::file},       // deduplicated file
        {0x10, 0xA000000C, EntryKind::directory},   // a tag without the attribute means nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry_kind(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

TEST(Win32Rules, SizesAndTimesFromTheListing) {
    // The high half comes first: 1 * 2^32 + 5 = 4294967301. Two full halves give exactly
    // UINT64_MAX.
    EXPECT_EQ(size_from_halves(1, 5), 4294967301ULL);
    EXPECT_EQ(size_from_halves(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
    // Allocation: whole units, nothing for an empty file, no overflow.
    EXPECT_EQ(allocated_size(0, 4096), 0u);
    EXPECT_EQ(allocated_size(1, 4096), 4096u);
    EXPECT_EQ(allocated_size(4096, 4096), 4096u);
    // 5000000 / 4096 is about 1220.7, which rounds up to 1221 units, and 1221 * 4096 = 5001216.
    EXPECT_EQ(allocated_size(5000000, 4096), 5001216u);
    // Rounding UINT64_MAX - 5 up to a whole unit would wrap, so the result stops at UINT64_MAX. A
    // unit of 0 returns the size unchanged.
    EXPECT_EQ(allocated_size(UINT64_MAX - 5, 4096), UINT64_MAX);
    EXPECT_EQ(allocated_size(123, 0), 123u);
    const uint64_t epoch = 116444736000000000ULL;
    // File times count 100 ns steps, 10000 per millisecond. epoch maps to 0, and anything earlier,
    // including 0 itself, gives 0 rather than wrapping.
    EXPECT_EQ(unix_ms_from_file_time(epoch), 0u);
    EXPECT_EQ(unix_ms_from_file_time(epoch - 1), 0u);
    EXPECT_EQ(unix_ms_from_file_time(0), 0u);
    // The extra 9999 steps are less than one millisecond and are dropped, so the result is
    // truncated, not rounded.
    EXPECT_EQ(unix_ms_from_file_time(epoch + 1734160000123ULL * 10000 + 9999), 1734160000123ULL);
}

TEST(Win32Rules, UnpairedSurrogatesShowAsOneReplacementAndSurviveTheRoundTrip) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::u16string wide;
        std::string text;
        bool valid;
    };
    // A reversed pair is two lone surrogates, each replaced on its own. Two high surrogates
    // likewise give one replacement per unit.
    const Case cases[] = {
        {u"plain", "plain", true},
        {u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87", true},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},  // a pair
        {std::u16string{'a', 0xD800, 'b'}, "a" + R + "b", false},
        {std::u16string{'a', 0xDC00}, "a" + R, false},
        {std::u16string{0xD800, 0xD800}, R + R, false},
        {std::u16string{0xDE00, 0xD83D}, R + R, false},  // reversed pair
    };
    for (const Case& c : cases) {
        // wtf8_from_wide keeps lone surrogates as bytes, so wide_from_wtf8 gives back the exact
        // UTF-16. append_name_text shows each lone surrogate as U+FFFD, and both is_text_name and
        // utf8_from_wide reject the name.
        const std::string raw = wtf8_from_wide(c.wide);
        EXPECT_EQ(wide_from_wtf8(raw), c.wide) << c.text;
        std::string text;
        platform::append_name_text(text, raw);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(platform::is_text_name(raw), c.valid) << c.text;
        EXPECT_EQ(utf8_from_wide(c.wide).has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*utf8_from_wide(c.wide), c.text);
        }
    }
    // A byte that is not valid WTF-8, such as 0xFF, becomes U+FFFD in the wide form instead of
    // failing.
    EXPECT_EQ(wide_from_wtf8("a\xFF"
                             "b"),
              (std::u16string{'a', 0xFFFD, 'b'}));
}

TEST(Win32Rules, JoinAndLastComponent) {
    struct Join {
        const char* parent;
        const char* name;
        const char* joined;
    };
    // A backslash is added only when the parent does not already end in a separator. A bare drive
    // "C:" gets none, which gives a drive-relative "C:x". A trailing forward slash also counts as
    // a separator.
    const Join joins[] = {
        {"C:", "x", "C:x"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\a", "x", "C:\\a\\x"},
        {"C:\\a/", "x", "C:\\a/x"},
        {"\\\\srv\\share", "x", "\\\\srv\\share\\x"},
        {"rel", "x", "rel\\x"},
    };
    for (const Join& j : joins) {
        std::string out;
        platform::join_path(out, j.parent, j.name);
        EXPECT_EQ(out, j.joined);
    }
    struct Last {
        const char* path;
        const char* last;
    };
    // Trailing separators and a final "." are ignored. A final "..", a drive root or a share root
    // gives an empty name. The extended-length and UNC prefixes are never returned as components.
    const Last lasts[] = {
        {"C:\\", ""},
        {"C:", ""},
        {"C:foo", "foo"},
        {"C:\\Users\\me", "me"},
        {"C:\\Users\\me\\", "me"},
        {"C:/Users/me", "me"},
        {"C:\\a\\.", "a"},
        {"C:\\a\\..", ""},
        {"\\\\srv\\share", ""},
        {"\\\\srv\\share\\", ""},
        {"\\\\srv\\share\\x", "x"},
        {"\\\\?\\C:\\x", "x"},
        {"\\\\?\\C:\\", ""},
        {"\\\\?\\UNC\\srv\\share\\x", "x"},
        {"x", "x"},
        {"", ""},
    };
    for (const Last& l : lasts) EXPECT_EQ(platform::last_component(l.path), l.last) << l.path;
}

TEST(Win32Rules, FolderToListTakesDrivesAndSharesAsRoots) {
    using namespace std::string_literals;
    struct Case {
        std::string requested;
        const char* path;    // nullptr: refused
        const char* parent;  // nullptr: none
    };
    // The current folder's trailing backslash is cut. A bare drive becomes its root with a
    // backslash and no parent, and a server share is a root as well. The refused cases are a
    // drive-relative path, a path rooted without a drive, a relative path, and an embedded NUL.
    const Case cases[] = {
        {"", "C:\\Users\\u", "C:\\Users"},
        {"C:", "C:\\", nullptr},
        {"C:\\\\", "C:\\", nullptr},
        {"D:\\a", "D:\\a", "D:\\"},
        {"D:/a/b//", "D:/a/b", "D:/a"},
        {"\\\\srv\\share\\x\\", "\\\\srv\\share\\x", "\\\\srv\\share"},
        {"\\\\srv\\share", "\\\\srv\\share", nullptr},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x", "\\\\?\\C:\\"},
        {"C:x", nullptr, nullptr},
        {"\\x", nullptr, nullptr},
        {"x\\y", nullptr, nullptr},
        {"C:\\a\0b"s, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto r = platform::folder_to_list(c.requested, "C:\\Users\\u\\");
        if (!c.path) {
            EXPECT_FALSE(r) << c.requested;
            continue;
        }
        ASSERT_TRUE(r) << c.requested << ": " << r.error();
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->parent, c.parent ? std::optional<std::string>(c.parent) : std::nullopt) << c.requested;
    }
}

TEST(Win32Rules, LongPathsTakeTheExtendedLengthForm) {
    // The extended form is needed from kClassicPathLimit units upward. A path that already starts
    // with the extended-length prefix never needs it.
    EXPECT_FALSE(needs_extended_length(std::u16string(kClassicPathLimit - 1, u'a')));
    EXPECT_TRUE(needs_extended_length(std::u16string(kClassicPathLimit, u'a')));
    EXPECT_FALSE(needs_extended_length(u"\\\\?\\C:\\" + std::u16string(300, u'a')));
    // Forward slashes become backslashes, and a share gets the UNC form. A device prefix is
    // swapped for the extended-length prefix at any length.
    EXPECT_EQ(extended_length_path(u"C:\\a/b"), u"\\\\?\\C:\\a\\b");
    EXPECT_EQ(extended_length_path(u"\\\\srv\\share\\x"), u"\\\\?\\UNC\\srv\\share\\x");
    EXPECT_EQ(extended_length_path(u"\\\\?\\C:\\x"), u"\\\\?\\C:\\x");
    // A device path is no share: the same path, whatever its length.
    EXPECT_EQ(extended_length_path(u"\\\\.\\C:\\x"), u"\\\\?\\C:\\x");
    const std::u16string deep = u"C:\\" + std::u16string(300, u'a');
    EXPECT_EQ(extended_length_path(u"\\\\.\\" + deep), u"\\\\?\\" + deep);
}

TEST(Win32Rules, ArgumentsQuotedByTheCommandLineRules) {
    struct Case {
        std::u16string arg;
        std::u16string quoted;
    };
    // Quotes are added only for spaces, an embedded quote, or an empty argument. Backslashes are
    // doubled only when a quote follows, whether that quote is an escaped inner one or the closing
    // one.
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"", u"\"\""},
        {u"a b", u"\"a b\""},
        {u"a\\b", u"a\\b"},  // backslashes alone are literal
        {u"a\"b", u"\"a\\\"b\""},
        {u"a b\\", u"\"a b\\\\\""},  // trailing backslashes double before the closing quote
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"C:\\Program Files\\x", u"\"C:\\Program Files\\x\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted);
    // command_line quotes each argument and joins them with single spaces.
    EXPECT_EQ(command_line({u"p.exe", u"a b", u""}), u"p.exe \"a b\" \"\"");
}

TEST(Win32Rules, ContentElsewhereByAttribute) {
    struct Case {
        uint32_t attributes;
        bool remote;
    };
    // The offline bit and either recall bit make content remote, and a recall bit does so even
    // alongside the pinned bit. The 0x400 bit alone does not.
    const Case cases[] = {
        {0x20, false},               // archive: an ordinary file
        {0x400 | 0x20, false},       // a placeholder whose content is here (pinned)
        {0x1000, true},              // offline
        {0x40000 | 0x400, true},     // recall on open
        {0x400000 | 0x400, true},    // recall on data access: OneDrive's online-only files
        {0x80000 | 0x400000, true},  // pinned but not yet fetched
    };
    for (const Case& c : cases) EXPECT_EQ(content_remote(c.attributes), c.remote) << std::hex << c.attributes;
}

TEST(Win32Rules, PagesOpenInTheBrowserForLinks) {
    // Backslashes become slashes, and UTF-8 bytes, spaces, '#' and '%' are percent-encoded. A
    // share's host goes into the authority after two slashes, where a drive path gets three.
    EXPECT_EQ(file_url("C:\\Users\\李 雷\\AppData\\Local\\Temp\\t-1\\open.html"),
              "file:///C:/Users/%E6%9D%8E%20%E9%9B%B7/AppData/Local/Temp/t-1/open.html");
    EXPECT_EQ(file_url("\\\\host\\share\\a#b%.html"), "file://host/share/a%23b%25.html");

    const std::string url = "file:///C:/t/open.html";
    struct Case {
        std::u16string handler;
        std::u16string line;
    };
    // Two handler programs, recognised by file name in any letter case, are started with --app and
    // the URL. A folder with such a name does not count, as the last case shows. For any other
    // handler, %1 and %L become the URL, %* becomes nothing, and %% becomes %. The URL is appended
    // after a space when the template has no %1 or %L.
    const Case cases[] = {
        // Edge and Chrome: a window of the page's own.
        {u"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" --single-argument %1",
         u"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
         u"--app=file:///C:/t/open.html"},
        {u"\"C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE\" --single-argument %1",
         u"\"C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE\" --app=file:///C:/t/open.html"},
        // Any other: its own template.
        {u"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -osint -url \"%1\"",
         u"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" -osint -url \"file:///C:/t/open.html\""},
        {u"C:\\b\\browser.exe %L %*", u"C:\\b\\browser.exe file:///C:/t/open.html "},
        {u"C:\\b\\browser.exe -new 100%%", u"C:\\b\\browser.exe -new 100% file:///C:/t/open.html"},
        {u"\"C:\\chrome.exe.d\\other.exe\"", u"\"C:\\chrome.exe.d\\other.exe\" file:///C:/t/open.html"},
    };
    for (const Case& c : cases) {
        const std::u16string line = browser_command_line(c.handler, url);
        EXPECT_EQ(line, c.line) << wtf8_from_wide(line);
    }
}

}  // namespace
}  // namespace tw::platform::win32
