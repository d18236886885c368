// The ncdu/gdu export of a result with every file: each file an item of its
// own, as ncdu writes them, so that ncdu, gdu and Tarnwell read back the
// same files, counts and largest files.
#pragma once

#include <functional>
#include <string_view>

#include "index/index.hpp"
#include "result/ncdu_format.hpp"

namespace tw::index {

// Per folder its time in seconds and, when unreadable, the mark; per file
// its apparent size, disk usage and time. False when `out` failed.
bool write_ncdu_export(const Index& x, const result::ExportHeader& header,
                       const std::function<bool(std::string_view)>& out);

}  // namespace tw::index
