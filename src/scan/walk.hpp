// The directory walker: one directory and everything below it, depth first,
// into a DirNode with all totals, feeding the scan's context as it goes.
#pragma once

#include <string>
#include <string_view>

#include "scan/context.hpp"

namespace tw::scan {

// Never fails: listing failures end up in node errors and ctx.errors.
DirNode walk_dir(const std::string& path, ScanContext& ctx);

// `parent` joined with `name` by the system's rule (see platform/paths.hpp).
void join_path(std::string& out, std::string_view parent, std::string_view name);
// The path's last normal component, or empty (for "/", ".", "..", or a
// component that is not valid text).
std::string last_component(std::string_view path);

}  // namespace tw::scan
