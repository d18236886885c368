// The scan jobs: walk one root or several, find duplicates, assemble the
// result. They never fail; trouble is recorded in the result.
#pragma once

#include <string>
#include <vector>

#include "base/shared_values.hpp"
#include "scan/records.hpp"
#include "scan/status.hpp"

namespace tw::scan {

inline constexpr const char* kMultiRoot = "<multi-root>";
inline constexpr const char* kMultiRootName = "多路径汇总";
inline constexpr const char* kRootMissing = "路径不存在";

// `status`, when given, follows the job's phase and hashing progress.
ScanResult scan_root(const std::string& root, const ScanOptions& options, AppCounter counter, AppCancel stop,
                     ScanStatusHandle status = nullptr);
ScanResult scan_roots(const std::vector<std::string>& roots, const ScanOptions& options, AppCounter counter,
                      AppCancel stop, ScanStatusHandle status = nullptr);

}  // namespace tw::scan
