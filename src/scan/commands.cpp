#include "scan/commands.hpp"

#include <optional>

#include "base/messages.hpp"
#include "bridge/args.hpp"
#include "index/limits.hpp"
#include "index/page.hpp"
#include "index/queries.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "result/records_json.hpp"
#include "result/scan_file.hpp"
#include "scan/context.hpp"
#include "scan/jobs.hpp"
#include "scan/progress.hpp"
#include "scan/refresh.hpp"

namespace tw::scan {
namespace {

Result<ScanOptions> read_opts(bridge::Args& args) {
    return args.required<ScanOptions>("opts", [](json::od::value v) { return result::read_scan_options(v); });
}

// The answer's tree: in rows when the caller asks so ("tree": "rows"), else
// in nodes; a caller that does not know the argument gets nodes.
Result<TreeForm> read_tree_form(bridge::Args& args) {
    auto form = args.optional<std::string>("tree", [](json::od::value v) { return json::read_string(v); });
    if (!form) return std::move(form).take_error();
    return *form == "rows" ? TreeForm::rows : TreeForm::nodes;
}

// The page's latest result with its index; a result too large for an index
// leaves the page without one.
void keep_entries(const bridge::AppContext& app, Result<index::Index> built, ScanResult&& result,
                  const ScanOptions& options, std::vector<std::string> roots) {
    if (!built) {
        index::forget_page_entries(app);
        return;
    }
    auto kept = std::make_shared<index::PageEntries>();
    kept->index = std::move(*built);
    kept->result = std::move(result);
    kept->options = options;
    kept->roots = std::move(roots);
    index::keep_page_entries(app, std::move(kept));
}

Result<std::string> scan_path_command(bridge::Args& args, const bridge::AppContext& app) {
    auto root = args.path("root");
    if (!root) return std::move(root).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    auto form = read_tree_form(args);
    if (!form) return std::move(form).take_error();
    if (!platform::stat_path(*root)) return fail(kPathMissingPrefix + *root);
    const ScanStatusHandle status = make_scan_status();
    Result<index::Index> entries = index::Index{};
    return run_scan(
        app,
        [&](AppCounter counter, AppCancel stop) {
            return scan_root(*root, *opts, std::move(counter), std::move(stop), status, &entries,
                             configured_scan_threads());
        },
        status, *form,
        [&](ScanResult&& r) { keep_entries(app, std::move(entries), std::move(r), *opts, {*root}); });
}

Result<std::string> scan_paths_command(bridge::Args& args, const bridge::AppContext& app) {
    auto roots = args.paths("roots");
    if (!roots) return std::move(roots).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    auto form = read_tree_form(args);
    if (!form) return std::move(form).take_error();
    if (roots->empty()) return fail(kNoRoots);
    for (const std::string& root : *roots)
        if (!platform::stat_path(root)) return fail(kPathMissingPrefix + root);
    const ScanStatusHandle status = make_scan_status();
    Result<index::Index> entries = index::Index{};
    return run_scan(
        app,
        [&](AppCounter counter, AppCancel stop) {
            return scan_roots(*roots, *opts, std::move(counter), std::move(stop), status, &entries,
                              configured_scan_threads());
        },
        status, *form,
        [&](ScanResult&& r) { keep_entries(app, std::move(entries), std::move(r), *opts, *roots); });
}

// A saved scan, answered like a scan of its tree.
Result<std::string> open_scan_file_command(bridge::Args& args, const bridge::AppContext& app) {
    auto path = args.string("path");
    if (!path) return std::move(path).take_error();
    auto opts = read_opts(args);
    if (!opts) return std::move(opts).take_error();
    auto form = read_tree_form(args);
    if (!form) return std::move(form).take_error();
    index::Builder entries;
    result::EntrySink sink = entries.sink();
    auto read = result::read_scan_file(*path, *opts, &sink);
    if (!read) return std::move(read).take_error();
    std::string answer = answer_json(*read, *form);
    // A Tarnwell result names no single files: its folders are its index.
    auto built = entries.entries() == 0 ? index::index_of_tree(read->tree) : entries.finish();
    keep_entries(app, std::move(built), std::move(*read), *opts, {});
    return answer;
}

// A folder of the page's result walked again with the last scan's options
// (or `opts`) and spliced in; answers the whole updated result.
Result<std::string> refresh_folder_command(bridge::Args& args, const bridge::AppContext& app) {
    auto path = args.path("path");
    if (!path) return std::move(path).take_error();
    auto given =
        args.optional<ScanOptions>("opts", [](json::od::value v) { return result::read_scan_options(v); });
    if (!given) return std::move(given).take_error();
    auto form = read_tree_form(args);
    if (!form) return std::move(form).take_error();
    const index::PageEntriesHandle old = index::page_entries(app);
    if (!old) return fail(index::kNoIndex);
    const uint32_t row = index::find_path(old->index, *path);
    if (row == index::kNone || !index::is_folder(old->index.rows[row]))
        return fail(std::string(index::kNotInResultPrefix) + *path);
    if (!platform::stat_path(*path)) return fail(kPathMissingPrefix + *path);
    ScanOptions options = given->value_or(old->options);
    // Duplicates need the whole tree: the groups it touches are marked instead.
    options.no_dup = true;

    const ScanStatusHandle status = make_scan_status();
    std::optional<Refreshed> refreshed;
    std::string failure;
    auto answer = run_scan(
        app,
        [&](AppCounter counter, AppCancel stop) {
            Result<index::Index> walked_index = index::Index{};
            ScanResult walked = scan_root(*path, options, std::move(counter), std::move(stop), status,
                                          &walked_index, configured_scan_threads());
            if (!walked_index) {
                failure = walked_index.error();
                return old->result;
            }
            auto spliced = splice_folder(*old, *path, std::move(walked), *walked_index);
            if (!spliced) {
                failure = spliced.error();
                return old->result;
            }
            refreshed = std::move(*spliced);
            return refreshed->entries.result;
        },
        status, *form);
    if (!answer) return answer;
    if (!refreshed) return fail(failure);
    std::string text = answer_json(refreshed->entries.result, *form);
    index::keep_page_entries(app, std::make_shared<index::PageEntries>(std::move(refreshed->entries)));
    return text;
}

}  // namespace

unsigned configured_scan_threads() {
    return scan_threads(platform::environment_variable("TARNWELL_THREADS").value_or(""));
}

std::string answer_json(const ScanResult& result, TreeForm form) {
    return form == TreeForm::rows ? to_packed_json(result, index::kPageTreeRows, index::kPageTreeFailures)
                                  : to_json(result);
}

Result<std::string> run_scan(const bridge::AppContext& app, const ScanJob& job,
                             const ScanStatusHandle& status, TreeForm form, const KeepResult& keep) {
    app.counter->store(0, std::memory_order_relaxed);
    // A Stop that runs between the two loads sets the flag after the first:
    // the second sees it.
    app.cancel->store(app.stops->load() != app.stops_before_call);
    if (app.stops->load() != app.stops_before_call) app.cancel->store(true);
    ProgressReporter reporter([&app](std::string_view payload) { app.emit(kProgressEvent, payload); },
                              app.counter, status);

    // The job runs on the calling thread (a task worker); the walk keeps its
    // own stack of folders, so that thread's stack suffices at any depth.
    std::optional<ScanResult> result;
    std::string failure;
    try {
        result = job(app.counter, app.cancel);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    reporter.stop();

    if (!result) return fail("扫描任务异常结束: " + failure);
    try {
        app.emit(kProgressEvent, to_json(final_progress(*result, *status)));
    } catch (...) {
    }
    std::string answer = answer_json(*result, form);
    if (keep) keep(std::move(*result));
    return answer;
}

namespace {

void note_stops_before(bridge::AppContext& call) { call.stops_before_call = call.stops->load(); }

}  // namespace

void add_scan_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    // A Stop sent just after a scan call stops it, even if the scan's
    // thread starts after the Stop has run.
    table.push_back({"scan_path", Runs::task, scan_path_command, note_stops_before});
    table.push_back({"scan_paths", Runs::task, scan_paths_command, note_stops_before});
    // Files of hundreds of megabytes take a while: off the caller's thread.
    table.push_back({"open_scan_file", Runs::task, open_scan_file_command, note_stops_before});
    table.push_back({"refresh_folder", Runs::task, refresh_folder_command, note_stops_before});
    table.push_back({"cancel_scan", Runs::inline_,
                     [](bridge::Args&, const bridge::AppContext& app) -> Result<std::string> {
                         bridge::request_stop(app);
                         return std::string("null");
                     }});
}

}  // namespace tw::scan
