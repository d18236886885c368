/*
 * Registers the four ad commands the page calls, each run inline, and turns the ads backend's
 * results into JSON text answers. load_ads_cache is lenient and answers null whenever there is no
 * usable cache. save_ads_cache and open_ad answer null on success and otherwise pass the backend's
 * error text through unchanged. service_url answers with the address written as a JSON string.
 */
#include "ads/commands.hpp"

#include "ads/ads.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "bridge/args.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace tw::ads {
namespace {

using bridge::AppContext;
using bridge::Args;

// Writes the string as a JSON string literal, so the page receives a string value. It cannot fail;
// the Result only matches what the command table expects.
Result<std::string> quoted(const std::string& s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

// Reads productId and tier as strings and adsList through json::read_raw_array, returning the
// first missing or malformed argument's error before anything is saved. The entry is stamped with
// the current Unix time in milliseconds.
Result<std::string> save_command(Args& args, const AppContext&) {
    auto product = args.string("productId");
    if (!product) return std::move(product).take_error();
    auto tier = args.string("tier");
    if (!tier) return std::move(tier).take_error();
    auto ads = args.required<std::string>("adsList", json::read_raw_array);
    if (!ads) return std::move(ads).take_error();
    if (auto r = save_ads_cache({*product, *tier, unix_now_ms(), std::move(*ads)}); !r)
        return std::move(r).take_error();
    return std::string("null");
}

}  // namespace

void add_ads_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back(
        {"service_url", Runs::inline_, [](Args&, const AppContext&) { return quoted(service_url()); }});
    table.push_back({"load_ads_cache", Runs::inline_, [](Args&, const AppContext&) -> Result<std::string> {
                         auto text = platform::read_file(ads_cache_path());
                         // A missing or unreadable file and text that is not valid UTF-8 both
                         // count as no cache, so the page gets null rather than an error.
                         if (!text || !is_valid_utf8(*text)) return std::string("null");
                         auto cache = read_ads_cache(std::move(*text));
                         return cache ? to_json(*cache) : std::string("null");
                     }});
    table.push_back({"save_ads_cache", Runs::inline_, save_command});
    // The https and allowed-host checks happen inside open_ad; when one refuses the link, its
    // message goes back to the page as the command's error.
    table.push_back({"open_ad", Runs::inline_, [](Args& args, const AppContext&) -> Result<std::string> {
                         auto url = args.string("url");
                         if (!url) return std::move(url).take_error();
                         if (auto r = open_ad(*url); !r) return std::move(r).take_error();
                         return std::string("null");
                     }});
}

}  // namespace tw::ads
