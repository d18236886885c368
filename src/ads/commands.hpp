// The ad commands: service_url, load_ads_cache, save_ads_cache and open_ad.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::ads {

void add_ads_commands(bridge::CommandTable& table);

}  // namespace tw::ads
