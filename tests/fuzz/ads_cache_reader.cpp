// The ad cache file: a cache that reads is written back the same way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ads/ads.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto cache = tw::ads::read_ads_cache(std::string(reinterpret_cast<const char*>(data), size));
    if (!cache) return 0;
    const std::string written = tw::ads::to_json(*cache);
    auto again = tw::ads::read_ads_cache(written);
    if (!again || tw::ads::to_json(*again) != written) std::abort();
    return 0;
}
