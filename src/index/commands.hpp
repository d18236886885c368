// The index's commands: list_entries, search_entries, type_totals,
// map_tree and folder_rows, each over the calling page's latest result.
#pragma once

#include "bridge/dispatcher.hpp"

namespace tw::index {

void add_index_commands(bridge::CommandTable& table);

}  // namespace tw::index
