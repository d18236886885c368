// The reference the walker is checked against: the same walk written the
// plainest way, one folder after another on the calling thread, each file
// counted as the walk meets it.
#pragma once

#include <string>

#include "scan/context.hpp"

namespace tw::scan {

// The tree, totals, largest files and candidates of `path`, into `ctx`
// (which it never stops).
DirNode reference_walk(const std::string& path, ScanContext& ctx);

}  // namespace tw::scan
