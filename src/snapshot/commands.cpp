/*
 * Registers the four snapshot commands in the bridge's command table, all run inline. Each one
 * reads its arguments, calls the snapshot store or comparison, and returns JSON text or the first
 * error it meets.
 */
#include "snapshot/commands.hpp"

#include "base/clock.hpp"
#include "bridge/args.hpp"
#include "index/page.hpp"
#include "json/record.hpp"
#include "snapshot/compare.hpp"
#include "snapshot/store.hpp"

namespace tw::snapshot {
namespace {

using bridge::AppContext;
using bridge::Args;

// The same record table that list_command applies to each element of its array.
std::string meta_json(const SnapshotMeta& m) { return json::to_text(m, kSnapshotMetaRecord); }

Result<std::string> save_command(Args& args, const AppContext& app) {
    // The result's directories stream straight into the entry list.
    EntryCollector entries;
    // kept_doc and kept_text belong to this scope, so whatever read_result_argument keeps in them
    // lasts until save_snapshot has written the file.
    json::Document kept_doc;
    std::string kept_text;
    auto result = index::read_result_argument(args, app, kept_doc, kept_text, [&](json::od::value v) {
        return result::read_scan_result(v, entries.visitor());
    });
    if (!result) return std::move(result).take_error();
    auto label = args.string("label");
    if (!label) return std::move(label).take_error();
    // Top-level files join after the directories; take() then orders everything by size and keeps
    // the largest.
    entries.add_files(result->top_files);
    const uint64_t root_size = entries.root_size();
    auto meta = save_snapshot(snapshots_dir(), *result, root_size, entries.take(), *label, unix_now_ms());
    if (!meta) return std::move(meta).take_error();
    return meta_json(*meta);
}

Result<std::string> list_command(Args&, const AppContext&) {
    auto metas = list_snapshots(snapshots_dir());
    if (!metas) return std::move(metas).take_error();
    return json::to_text(*metas, json::array_of(kSnapshotMetaRecord));
}

Result<std::string> delete_command(Args& args, const AppContext&) {
    auto id = args.path("id");
    if (!id) return std::move(id).take_error();
    if (auto r = delete_snapshot(snapshots_dir(), *id); !r) return std::move(r).take_error();
    // Deletion has no value to return, so the reply is the JSON null.
    return std::string("null");
}

Result<std::string> compare_command(Args& args, const AppContext&) {
    auto a = args.path("a");
    if (!a) return std::move(a).take_error();
    auto b = args.path("b");
    if (!b) return std::move(b).take_error();
    const std::string dir = snapshots_dir();
    // Both ids are loaded whole, entries included; either failure ends the command with that
    // error.
    auto first = load_snapshot(dir, *a);
    if (!first) return std::move(first).take_error();
    auto second = load_snapshot(dir, *b);
    if (!second) return std::move(second).take_error();
    return to_json(compare_snapshots(*first, *second));
}

}  // namespace

void add_snapshot_commands(bridge::CommandTable& table) {
    using bridge::Runs;
    table.push_back({"save_snapshot", Runs::inline_, save_command});
    table.push_back({"list_snapshots", Runs::inline_, list_command});
    table.push_back({"delete_snapshot", Runs::inline_, delete_command});
    table.push_back({"compare_snapshots", Runs::inline_, compare_command});
}

}  // namespace tw::snapshot
