// Every command the page may call, gathered from the subsystems that own them.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::app {

bridge::CommandTable all_commands();

}  // namespace tw::app
