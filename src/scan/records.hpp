// The engine fills the result model's records; it names them as its own.
#pragma once

#include "result/records.hpp"

namespace tw::scan {

using result::DirNode;
using result::DupGroup;
using result::FileEntry;
using result::ScanOptions;
using result::ScanProgress;
using result::ScanResult;
using result::TypeTotal;

}  // namespace tw::scan
