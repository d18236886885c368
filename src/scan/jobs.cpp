/*
 * Runs a scan of one root or several: builds a ScanContext, walks each root into a DirNode tree,
 * optionally finds duplicates, then copies the context's counts and lists into a ScanResult. The
 * context is the shared state; the walk fills its counts, candidates and walked entries, and the
 * duplicate stage and assembly read them afterwards, so the walk must come first. Several roots
 * become children of one node spelled kMultiRoot, and their indexes are joined into one.
 */
#include "scan/jobs.hpp"

#include <algorithm>
#include <chrono>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "scan/context.hpp"
#include "scan/duplicates.hpp"
#include "scan/walk.hpp"

namespace tw::scan {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<DupGroup> duplicate_stage(ScanContext& ctx) {
    // With duplicates turned off or a stop already seen, the result gets an empty list and the
    // phase is left unchanged.
    if (ctx.options.no_dup || stop_requested(ctx.stop)) return {};
    ctx.status->set_phase(ScanPhase::hashing);
    return find_duplicates(ctx);
}

ScanResult assemble(ScanContext& ctx, DirNode tree, std::vector<DupGroup> duplicates,
                    Clock::time_point start) {
    ScanResult r;
    // Read at assembly time, so a stop that came during hashing also marks the result cancelled.
    r.cancelled = stop_requested(ctx.stop);
    // Taken before `tree` is moved on the lines below.
    r.root = tree.path;
    r.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    r.tree = std::move(tree);
    r.top_files = largest_files(ctx);
    r.duplicates = std::move(duplicates);
    r.files = ctx.files;
    r.dirs = ctx.dirs;
    r.errors = ctx.errors;
    r.skipped_large = ctx.skipped_large;
    r.skipped_remote = ctx.skipped_remote;
    r.excluded = ctx.excluded;
    r.types = ctx.types.take();
    return r;
}

// One index of several roots' walks.
Result<index::Index> joined_entries(std::vector<Result<index::Index>> walked) {
    std::vector<index::Index> roots;
    roots.reserve(walked.size());
    for (Result<index::Index>& w : walked) {
        // The first failed root's error stands for the whole index; the roots after it are
        // dropped.
        if (!w) return std::move(w).take_error();
        roots.push_back(std::move(*w));
    }
    return index::join_roots(std::move(roots), kMultiRootName, kMultiRoot);
}

}  // namespace

ScanResult scan_root(const std::string& root, const ScanOptions& options, AppCounter counter, AppCancel stop,
                     ScanStatusHandle status, Result<index::Index>* entries, unsigned threads) {
    const auto start = Clock::now();
    ScanContext ctx = make_context(options, std::move(counter), std::move(stop), std::move(status), threads);
    ctx.keep_entries = entries != nullptr;
    DirNode tree = walk_dir(root, ctx);
    // Takes the first index the walk pushed; when there is none, `*entries` keeps whatever the
    // caller put there.
    if (entries && !ctx.walked_entries.empty()) *entries = std::move(ctx.walked_entries.front());
    std::vector<DupGroup> duplicates = duplicate_stage(ctx);
    return assemble(ctx, std::move(tree), std::move(duplicates), start);
}

ScanResult scan_roots(const std::vector<std::string>& roots, const ScanOptions& options, AppCounter counter,
                      AppCancel stop, ScanStatusHandle status, Result<index::Index>* entries,
                      unsigned threads) {
    const auto start = Clock::now();
    ScanContext ctx = make_context(options, std::move(counter), std::move(stop), std::move(status), threads);
    ctx.keep_entries = entries != nullptr;
    std::vector<DirNode> children;
    for (const std::string& root : roots) {
        // After a stop, the remaining roots are left out of the tree entirely.
        if (stop_requested(ctx.stop)) break;
        // A root that cannot be stat'ed counts as one error and becomes a child carrying
        // kRootMissing, plus a lone folder in the index, so no root drops out silently.
        if (!platform::stat_path(root)) {
            ctx.errors += 1;
            DirNode missing;
            missing.path = root;
            missing.name = platform::last_component(root);
            missing.error = kRootMissing;
            if (entries) ctx.walked_entries.push_back(index::lone_folder(missing.name, root, kRootMissing));
            children.push_back(std::move(missing));
            continue;
        }
        children.push_back(walk_dir(root, ctx));
    }
    std::vector<DupGroup> duplicates = duplicate_stage(ctx);

    DirNode tree;
    tree.path = kMultiRoot;
    tree.name = kMultiRootName;
    // Sizes add and `modified` keeps the latest: children modified at 5 and 9 give 9.
    for (const DirNode& c : children) {
        tree.size += c.size;
        tree.disk += c.disk;
        tree.modified = std::max(tree.modified, c.modified);
    }
    // The context's counts already span every root, so they are not summed from the children.
    tree.files = ctx.files;
    tree.dirs = ctx.dirs;
    result::sort_children(children);
    tree.children = std::move(children);
    if (entries) *entries = joined_entries(std::move(ctx.walked_entries));
    return assemble(ctx, std::move(tree), std::move(duplicates), start);
}

}  // namespace tw::scan
