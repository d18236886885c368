// The snapshot store: one compact JSON file per snapshot, holding a short
// summary of a scan and the sizes of its largest paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "result/records.hpp"
#include "result/records_json.hpp"

namespace tw::snapshot {

inline constexpr size_t kMaxEntries = 200'000;
inline constexpr const char* kInvalidId = "非法快照编号";
inline constexpr const char* kMissing = "快照不存在";
inline constexpr const char* kCannotDelete = "快照不存在或无法删除";

struct SnapshotMeta {
    std::string id;
    std::string label;
    uint64_t created_ms = 0;
    std::string created;
    std::string root;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t size = 0;
};

// clang-format off
inline constexpr auto kSnapshotMetaRecord = json::record<SnapshotMeta>(
    "struct SnapshotMeta",
    json::field("id", &SnapshotMeta::id),
    json::field("label", &SnapshotMeta::label),
    json::field("created_ms", &SnapshotMeta::created_ms),
    json::field("created", &SnapshotMeta::created),
    json::field("root", &SnapshotMeta::root),
    json::field("files", &SnapshotMeta::files),
    json::field("dirs", &SnapshotMeta::dirs),
    json::field("size", &SnapshotMeta::size));
// clang-format on

struct SnapshotEntry {
    std::string path;
    uint64_t size = 0;
};

struct Snapshot {
    SnapshotMeta meta;
    std::vector<SnapshotEntry> entries;
};

std::string snapshots_dir();
// Not empty, and no "/", "\", ".." or NUL.
bool valid_snapshot_id(std::string_view id);
// UTC "%Y-%m-%d %H:%M:%S"; the number itself beyond the calendar's range.
std::string format_created(uint64_t ms);
// "s{ms}-{ms mod 10000, four digits}"
std::string snapshot_id(uint64_t created_ms);

// The entries of a snapshot, gathered from a result as it streams by:
// every directory with a path, then the largest files.
class EntryCollector {
public:
    result::TreeVisitor visitor();
    void add_files(const std::vector<result::FileEntry>& files);
    // Largest first (stable), at most kMaxEntries.
    struct Entry {
        std::string_view path;
        uint64_t size;
    };
    std::vector<Entry> take();
    uint64_t root_size() const { return root_size_; }

private:
    std::vector<Entry> entries_;
    std::vector<size_t> open_;
    uint64_t root_size_ = 0;
};

// Writes a snapshot of the result at `created_ms` into `dir`, never leaving
// a partly written file behind.
Result<SnapshotMeta> save_snapshot(const std::string& dir, const result::ScanResult& rest, uint64_t root_size,
                                   std::vector<EntryCollector::Entry> entries, std::string_view label,
                                   uint64_t created_ms);
Result<std::vector<SnapshotMeta>> list_snapshots(const std::string& dir);
Result<void> delete_snapshot(const std::string& dir, std::string_view id);
Result<Snapshot> load_snapshot(const std::string& dir, std::string_view id);

// Reads a snapshot file's text: the error carries the line and column.
// `parser` may be reused from file to file.
Result<Snapshot> parse_snapshot(std::string& text, json::Document& parser, bool keep_entries = true);
Result<Snapshot> parse_snapshot(std::string text);

}  // namespace tw::snapshot
