// The backend's side of the ads: the service's address, the cache of the
// last ad list, and opening an ad's link only when it is https to an
// allowed host. The backend itself never talks to the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::ads {

inline constexpr const char* kNotHttps = "广告链接必须是 https";
inline constexpr const char* kNoHost = "广告链接缺少域名";
inline constexpr const char* kHostRefusedPrefix = "广告域名不在白名单：";

// The host the program talks to by default, set when it is built.
std::string default_service_host();
std::string service_url();

// The allowed hosts: the default service host and its domain, then the
// entries of AD_ALLOWED_HOSTS.
std::vector<std::string> allowed_hosts();
// The link's lower-case host; the error when the link is not an https link
// with a host.
Result<std::string> ad_link_host(std::string_view trimmed_url);
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed);
// Checks the link and hands it to the desktop's default handler.
Result<void> open_ad(std::string_view url);

struct AdsCache {
    std::string product_id;
    std::string tier;
    uint64_t fetched_at_ms = 0;
    std::string ads_json;  // the array as compact JSON
};

std::string ads_cache_path();
// The cache, or nothing when the file is missing or breaks any rule.
std::optional<AdsCache> read_ads_cache(std::string text);
std::string to_json(const AdsCache& cache);
Result<void> save_ads_cache(const AdsCache& cache);

}  // namespace tw::ads
