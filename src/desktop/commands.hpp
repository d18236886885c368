// The desktop commands: home_dir, platform_info, reveal_in_explorer,
// open_path and copy_to_clipboard.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::desktop {

void add_desktop_commands(bridge::CommandTable& table);

}  // namespace tw::desktop
