// The scan jobs: walk one root or several, find duplicates, assemble the
// result. They never fail; trouble is recorded in the result.
#pragma once

#include <string>
#include <vector>

#include "base/shared_values.hpp"
#include "index/index.hpp"
#include "result/model.hpp"
#include "scan/records.hpp"
#include "scan/status.hpp"

namespace tw::scan {

using result::kMultiRoot;
using result::kMultiRootName;
using result::kRootMissing;

// `status`, when given, follows the job's phase and hashing progress;
// `entries`, when given, gets the index of every folder and file of the
// result (or why there is none);
// `threads` 0: the default for this machine.
ScanResult scan_root(const std::string& root, const ScanOptions& options, AppCounter counter, AppCancel stop,
                     ScanStatusHandle status = nullptr, Result<index::Index>* entries = nullptr,
                     unsigned threads = 0);
ScanResult scan_roots(const std::vector<std::string>& roots, const ScanOptions& options, AppCounter counter,
                      AppCancel stop, ScanStatusHandle status = nullptr,
                      Result<index::Index>* entries = nullptr, unsigned threads = 0);

}  // namespace tw::scan
