// The snapshot commands: save_snapshot, list_snapshots, delete_snapshot and
// compare_snapshots.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::snapshot {

void add_snapshot_commands(bridge::CommandTable& table);

}  // namespace tw::snapshot
