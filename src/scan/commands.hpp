// The scan commands of the bridge: scan_path, scan_paths, cancel_scan, and
// open_scan_file, which answers a saved scan like a scan.
#pragma once

#include <functional>

#include "bridge/dispatcher.hpp"
#include "scan/records.hpp"
#include "scan/status.hpp"

namespace tw::scan {

inline constexpr const char* kNoRoots = "请至少输入一个路径";

using ScanJob = std::function<ScanResult(AppCounter counter, AppCancel stop)>;

// Threads a scan uses as the program's environment sets them
// (TARNWELL_THREADS), else the default for this machine.
unsigned configured_scan_threads();

// How an answer holds its tree: nodes with keys and full paths (the
// record's own form), or rows, for a caller that asks so (the argument
// "tree": "rows"): the page, which is sent the rows of the largest folders
// only (the others come with null for their child rows) and asks for the
// rest where it goes.
enum class TreeForm { nodes, rows };
std::string answer_json(const ScanResult& result, TreeForm form);

// What both scan commands do once their arguments passed: reset the shared
// counter and set the stop flag to whether a Stop came after the call
// arrived, report progress while `job` runs on the calling thread, send the final progress event and answer
// the result's JSON. A job that throws answers an error and sends no final event. The events report `status`,
// which the job updates. `keep`, when given, takes the result once its answer is written.
using KeepResult = std::function<void(ScanResult&& result)>;
Result<std::string> run_scan(const bridge::AppContext& app, const ScanJob& job,
                             const ScanStatusHandle& status = make_scan_status(),
                             TreeForm form = TreeForm::nodes, const KeepResult& keep = {});

void add_scan_commands(bridge::CommandTable& table);

}  // namespace tw::scan
