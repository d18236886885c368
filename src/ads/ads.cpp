/*
 * Decides whether an ad's link may be opened and opens it with the system's default handler, and
 * keeps a JSON cache of fetched ads in the app data folder. open_ad trims the link, takes its host
 * with ad_link_host, and checks it with host_allowed against allowed_hosts, built from the service
 * host, its parent domain and the AD_ALLOWED_HOSTS variable. The cache goes through one record
 * description, kCacheRecord, both when read_ads_cache parses it and when to_json writes it.
 * save_ads_cache creates the folder before replacing the file.
 */
#include "ads/ads.hpp"

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "json/record.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"

#ifndef TARNWELL_SERVICE_HOST
// Used when the build defines no host of its own.
#define TARNWELL_SERVICE_HOST "api.tarnwell.example"
#endif

namespace tw::ads {

std::string default_service_host() { return TARNWELL_SERVICE_HOST; }

std::string service_url() {
    // The variable replaces the whole URL, scheme included, and is returned unchecked.
    if (auto url = platform::environment_variable("TARNWELL_SERVICE_URL")) return std::move(*url);
    return "https://" + default_service_host();
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only ASCII A–Z are lowered; other bytes, UTF-8 included, pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace

std::vector<std::string> allowed_hosts() {
    const std::string host = ascii_lower(default_service_host());
    const size_t dot = host.find('.');
    // The host and what follows its first dot: "api.tarnwell.example" gives "api.tarnwell.example"
    // and "tarnwell.example"; a host without a dot appears twice.
    std::vector<std::string> out = {host, dot == std::string::npos ? host : host.substr(dot + 1)};
    const auto extra = platform::environment_variable("AD_ALLOWED_HOSTS");
    if (!extra) return out;
    std::string_view rest = *extra;
    while (true) {
        const size_t comma = rest.find(',');
        std::string piece = trim_white_space(rest.substr(0, comma));
        std::string_view p = piece;
        while (p.substr(0, 2) == "*.") p.remove_prefix(2);
        if (!p.empty()) out.push_back(ascii_lower(p));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

Result<std::string> ad_link_host(std::string_view u) {
    // The scheme is compared without regard to case; any other scheme is refused.
    if (u.size() < 8 || ascii_lower(u.substr(0, 8)) != "https://") return fail(kNotHttps);
    std::string_view host = u.substr(8);
    host = host.substr(0, host.find_first_of("/\\?#"));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    host = host.substr(0, host.find(':'));
    if (host.empty()) return fail(kNoHost);
    return ascii_lower(host);
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
    for (const std::string& entry : allowed) {
        if (host == entry) return true;
        // A suffix match needs a dot just before it, so "cdn.tarnwell.example" matches
        // "tarnwell.example" while "xtarnwell.example" does not.
        if (host.size() > entry.size() + 1 && host.substr(host.size() - entry.size()) == entry &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

Result<void> open_ad(std::string_view url) {
    const std::string u = trim_white_space(url);
    auto host = ad_link_host(u);
    if (!host) return std::move(host).take_error();
    if (!host_allowed(*host, allowed_hosts())) return fail(kHostRefusedPrefix + *host);
    if (auto r = platform::open_with_default_handler(u); !r)
        return fail("打开浏览器失败 [code " + std::to_string(r.os_code()) + "]");
    return {};
}

// ---- cache ---------------------------------------------------------------

std::string ads_cache_path() { return platform::joined_path(platform::app_data_dir(), "ads-cache.json"); }

namespace {

// clang-format off
constexpr auto kCacheRecord = json::record<AdsCache>(
    "struct AdsCache",
    json::field("product_id", &AdsCache::product_id),
    json::field("tier", &AdsCache::tier),
    json::field("fetched_at_ms", &AdsCache::fetched_at_ms),
    json::field("ads", &AdsCache::ads_json, json::raw_array));
// clang-format on

}  // namespace

// Returns nothing when the text does not parse, has no root value, fails the record, or has
// content after the value.
std::optional<AdsCache> read_ads_cache(std::string text) {
    json::Document d;
    if (!json::open_document(d, text)) return std::nullopt;
    auto root = json::root_value(d);
    if (!root) return std::nullopt;
    AdsCache cache;
    if (!kCacheRecord.read(*root, cache) || !json::check_at_end(d)) return std::nullopt;
    return cache;
}

std::string to_json(const AdsCache& cache) { return json::to_text(cache, kCacheRecord); }

Result<void> save_ads_cache(const AdsCache& cache) {
    // A failure to create the folder is returned before any write is tried.
    if (auto made = platform::create_folders(platform::app_data_dir()); !made) return made;
    return platform::replace_file(ads_cache_path(), to_json(cache));
}

}  // namespace tw::ads
