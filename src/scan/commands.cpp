#include "scan/commands.hpp"

#include <optional>
#include <thread>

#include "base/messages.hpp"
#include "bridge/args.hpp"
#include "platform/files.hpp"
#include "result/records_json.hpp"
#include "result/scan_file.hpp"
#include "scan/jobs.hpp"
#include "scan/progress.hpp"

namespace tw::scan {
namespace {

Result<ScanOptions> read_opts(bridge::Args& args) {
    return args.required<ScanOptions>("opts", [](json::od::value v) { return result::read_scan_options(v); });
}

TreeForm tree_form(const bridge::Args& args) {
    return args.form().trees_in_rows ? TreeForm::rows : TreeForm::nodes;
}

Result<std::string> scan_path_command(bridge::Args& args, const bridge::AppContext& app) {
    auto root = args.path("root");
    if (!root) return std::move(root).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    if (!platform::stat_path(*root)) return fail(kPathMissingPrefix + *root);
    const ScanStatusHandle status = make_scan_status();
    return run_scan(
        app,
        [&](AppCounter counter, AppCancel stop) {
            return scan_root(*root, *opts, std::move(counter), std::move(stop), status);
        },
        status, tree_form(args));
}

Result<std::string> scan_paths_command(bridge::Args& args, const bridge::AppContext& app) {
    auto roots = args.paths("roots");
    if (!roots) return std::move(roots).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    if (roots->empty()) return fail(kNoRoots);
    for (const std::string& root : *roots)
        if (!platform::stat_path(root)) return fail(kPathMissingPrefix + root);
    const ScanStatusHandle status = make_scan_status();
    return run_scan(
        app,
        [&](AppCounter counter, AppCancel stop) {
            return scan_roots(*roots, *opts, std::move(counter), std::move(stop), status);
        },
        status, tree_form(args));
}

// A saved scan, answered like a scan of its tree.
Result<std::string> open_scan_file_command(bridge::Args& args, const bridge::AppContext&) {
    auto path = args.string("path");
    if (!path) return std::move(path).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    auto read = result::read_scan_file(*path, *opts);
    if (!read) return std::move(read).take_error();
    return answer_json(*read, tree_form(args));
}

}  // namespace

std::string answer_json(const ScanResult& result, TreeForm form) {
    return form == TreeForm::rows ? to_packed_json(result) : to_json(result);
}

Result<std::string> run_scan(const bridge::AppContext& app, const ScanJob& job,
                             const ScanStatusHandle& status, TreeForm form) {
    app.counter->store(0, std::memory_order_relaxed);
    app.cancel->store(false, std::memory_order_relaxed);
    ProgressReporter reporter([&app](std::string_view payload) { app.emit(kProgressEvent, payload); },
                              app.counter, status);

    // The job gets a thread of its own; the walk keeps its own stack of
    // folders, so the thread's default stack suffices at any depth.
    std::optional<ScanResult> result;
    std::string failure;
    std::thread worker([&] {
        try {
            result = job(app.counter, app.cancel);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    });
    worker.join();
    reporter.stop();

    if (!result) return fail("扫描任务异常结束: " + failure);
    try {
        app.emit(kProgressEvent, to_json(final_progress(*result, *status)));
    } catch (...) {
    }
    return answer_json(*result, form);
}

void add_scan_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back({"scan_path", Runs::task, scan_path_command});
    table.push_back({"scan_paths", Runs::task, scan_paths_command});
    // Files of hundreds of megabytes take a while: off the caller's thread.
    table.push_back({"open_scan_file", Runs::task, open_scan_file_command});
    table.push_back({"cancel_scan", Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         app.cancel->store(true, std::memory_order_relaxed);
                         return std::string("null");
                     }});
}

}  // namespace tw::scan
