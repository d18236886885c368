/*
 * Tests the advertising helpers: the service address read from the environment, the host check
 * made before a link is handed to the system's browser opener, and the strict reader and writer of
 * the ads cache. Several tests go through test::Client, which calls a named command with JSON
 * arguments and gives back its JSON answer or error text, so the argument names and error wording
 * checked here are the ones a caller of those commands sees. Each test sets the environment
 * variables it depends on through EnvVar objects declared in its own scope.
 */
#include "ads/ads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "support/bridge_client.hpp"
#include "support/fixture.hpp"

namespace tw::ads {
namespace {

using EnvVar = test::ScopedEnv;

TEST(Ads, ServiceUrl) {
    EXPECT_EQ(default_service_host(), "api.tarnwell.example");
    {
        // With the variable unset the default host is used with an https scheme; with it set to an
        // empty string the empty value comes back as is, so an empty setting is not treated like
        // an absent one.
        EnvVar unset("TARNWELL_SERVICE_URL", std::nullopt);
        EXPECT_EQ(service_url(), "https://api.tarnwell.example");
    }
    {
        EnvVar empty("TARNWELL_SERVICE_URL", "");
        EXPECT_EQ(service_url(), "");
    }
    // A set value is returned by the command untouched, with its spaces and trailing slash kept,
    // as a JSON string.
    EnvVar set("TARNWELL_SERVICE_URL", " http://127.0.0.1:9/ ");
    test::Client client;
    EXPECT_EQ(*client.call("service_url"), "\" http://127.0.0.1:9/ \"");
}

// A stand-in for xdg-open that records the link it was given. The record
// appears whole (written aside, then renamed), so a test that waits for it
// never reads it half written.
void write_fake_browser(const test::TempDir& bin, const test::fs::path& record) {
    // The script writes its first argument to a .tmp file beside the record and moves it into
    // place; printf '%s' keeps percent signs and backslashes in the link literal.
    const std::string to = record.string();
    test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + to + ".tmp' && mv '" + to +
                                           ".tmp' '" + to + "'\n");
    // Without execute permission the script would not run as a command found on PATH, and the open
    // would fail instead of recording.
    test::fs::permissions(bin / "xdg-open", test::fs::perms::owner_all);
}

TEST(Ads, LinkChecks) {
    test::TempDir bin, record;
    write_fake_browser(bin, record / "url");
    // The script's folder goes first on PATH so it is found before any system opener; PATH must be
    // set in the test's environment, since getenv's result is concatenated directly.
    EnvVar path("PATH", (bin.str() + ":" + std::getenv("PATH")).c_str());
    // Items are trimmed and lowercased, leading '*.' labels are stripped and empty items dropped,
    // so ' *.*.Foo.COM ' becomes foo.com, listed after the two built-in hosts.
    EnvVar extra("AD_ALLOWED_HOSTS", " *.*.Foo.COM , ,bar.org");
    EXPECT_EQ(allowed_hosts(),
              (std::vector<std::string>{"api.tarnwell.example", "tarnwell.example", "foo.com", "bar.org"}));

    struct Case {
        const char* url;
        const char* error;  // nullptr: opened
    };
    // An allowed host matches itself and its subdomains, but only on a label boundary, so a name
    // that merely ends in an allowed name is refused. The host is read after any user part and
    // ends at a port, path, query, fragment or backslash, so an allowed name placed after those
    // cannot pass. Scheme and host case do not matter, and white space around the link is trimmed.
    const Case cases[] = {
        {"", "广告链接必须是 https"},
        {"http://tarnwell.example/", "广告链接必须是 https"},
        {"ftp://tarnwell.example/", "广告链接必须是 https"},
        {"https://", "广告链接缺少域名"},
        {"https:///path", "广告链接缺少域名"},
        {"https://:8443/", "广告链接缺少域名"},
        {"https://tarnwell.example/a", nullptr},
        {"HTTPS://Ads.Tarnwell.Example:8443/x?y#z", nullptr},
        {"  https://deep.sub.foo.com/\n", nullptr},
        {"https://user@bar.org/", nullptr},
        {"https://eviltarnwell.example/", "广告域名不在白名单：eviltarnwell.example"},
        {"https://Evil.COM:99/", "广告域名不在白名单：evil.com"},
        {"https://evil.com#.tarnwell.example", "广告域名不在白名单：evil.com"},
        {"https://evil.com?.tarnwell.example", "广告域名不在白名单：evil.com"},
        {"https://evil.com\\.tarnwell.example", "广告域名不在白名单：evil.com"},
        {"https://tarnwell.example@evil.com/", "广告域名不在白名单：evil.com"},
    };
    test::Client client;
    // Each case starts with the record removed, so a record found afterwards was written by this
    // open.
    for (const Case& c : cases) {
        test::fs::remove(record / "url");
        std::string url;
        json::append_quoted(url, c.url);
        auto r = client.call("open_ad", R"({"url":)" + url + "}");
        if (c.error) {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), c.error) << c.url;
            // A refused link must start nothing; the short wait gives a wrongly started opener
            // time to write before the record is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(test::fs::exists(record / "url")) << c.url;
        } else {
            ASSERT_TRUE(r) << c.url << ": " << r.error();
            // The opener runs in the background, so the record is polled for up to about three
            // seconds (300 × 10 ms).
            for (int i = 0; i < 300 && !test::fs::exists(record / "url"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The opener receives the trimmed link, not the raw text with its surrounding white
            // space.
            EXPECT_EQ(test::read_file(record / "url"), trim_white_space(c.url)) << c.url;
        }
    }
    // With no opener on PATH the launch fails and the error carries the code, here 2.
    EnvVar none("PATH", "/nonexistent");
    EXPECT_EQ(open_ad("https://tarnwell.example/").error(), "打开浏览器失败 [code 2]");
}

// The program would see the link cut at the NUL: an allowed host's name
// after it must not carry a link to another host through.
TEST(Ads, ALinkHoldingNulIsNotOpened) {
    test::TempDir bin, record;
    write_fake_browser(bin, record / "url");
    EnvVar path("PATH", (bin.str() + ":" + std::getenv("PATH")).c_str());
    test::Client client;
    auto r = client.call("open_ad", R"({"url":"https://evil.com\u0000.tarnwell.example/"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开浏览器失败 [code 22]");
    // The longer wait makes sure no opener was started despite the error.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(test::fs::exists(record / "url"));
}

TEST(Ads, CacheReaderIsStrict) {
    // The items of ads may be of any JSON kind; they are kept and written back compacted, without
    // the space after the comma.
    const std::string ok =
        R"({"product_id":"tarnwell","tier":"pro","fetched_at_ms":1700000000000,"ads":[{"id":1}, 2]})";
    auto cache = read_ads_cache(ok);
    ASSERT_TRUE(cache);
    EXPECT_EQ(to_json(*cache),
              R"({"product_id":"tarnwell","tier":"pro","fetched_at_ms":1700000000000,"ads":[{"id":1},2]})");
    // An unknown member is skipped, and the output puts the four fields in a fixed order whatever
    // order they were read in.
    auto extra = read_ads_cache(R"({"x":[1],"ads":[],"tier":"pro","fetched_at_ms":0,"product_id":"p"})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(to_json(*extra), R"({"product_id":"p","tier":"pro","fetched_at_ms":0,"ads":[]})");
    // Each of these is refused: fetched_at_ms must be a non-negative integer with no fraction or
    // exponent, every field must appear exactly once with its own type, and the text must be one
    // complete valid JSON object with nothing after it.
    for (const char* bad : {
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1.5e12,"ads":[]})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":-1,"ads":[]})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1.0,"ads":[]})",
             R"({"product_id":"p","tier":"pro","ads":[]})",
             R"({"product_id":"p","product_id":"q","tier":"pro","fetched_at_ms":1,"ads":[]})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1,"ads":{}})",
             R"({"product_id":5,"tier":"pro","fetched_at_ms":1,"ads":[]})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1,"ads":[]} x)",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1,"ads":[})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1,"ads":["a":4]})",
             R"({"product_id":"p","tier":"pro","fetched_at_ms":1,"ads":["\q"]})",
             "[]",
             "",
         })
        EXPECT_FALSE(read_ads_cache(bad)) << bad;
}

TEST(Ads, SaveCreatesTheFolderAndLoadReadsItBack) {
    test::TempDir t;
    // APPDATA points at a folder that does not exist yet, so saving must create it and the
    // program's subfolder beneath it.
    EnvVar appdata("APPDATA", (t.str() + "/new/place").c_str());
    test::Client client;
    // Before any save, loading answers JSON null rather than failing.
    EXPECT_EQ(*client.call("load_ads_cache"), "null");
    auto saved = client.call("save_ads_cache",
                             R"({"productId":"tarnwell","tier":"pro","adsList":[ {"id":"a", "x":[1, 2]} ]})");
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = test::read_file(t.str() + "/new/place/Tarnwell/ads-cache.json");
    // The file starts with the fixed fields, fetched_at_ms holding the save time, and ends with
    // the compacted ads list; the camelCase command arguments are stored under snake_case keys.
    EXPECT_EQ(text.rfind(R"({"product_id":"tarnwell","tier":"pro","fetched_at_ms":)", 0), 0u);
    EXPECT_EQ(text.substr(text.find(",\"ads\":")), R"(,"ads":[{"id":"a","x":[1,2]}]})");
    // Loading hands back the file text unchanged.
    EXPECT_EQ(*client.call("load_ads_cache"), text);

    // The command accepts camelCase keys only: a snake_case ads_list leaves adsList reported
    // missing, and an object where a list is expected is refused by its type.
    auto snake = client.call("save_ads_cache", R"({"productId":"tarnwell","tier":"pro","ads_list":[]})");
    ASSERT_FALSE(snake);
    EXPECT_EQ(snake.error(), "command save_ads_cache missing required key adsList");
    auto object = client.call("save_ads_cache", R"({"productId":"tarnwell","tier":"pro","adsList":{}})");
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error(),
              "invalid args `adsList` for command `save_ads_cache`: invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace tw::ads
