/*
 * Stores each snapshot as one JSON file, named after its id, in the application's snapshots
 * folder. EntryCollector gathers path and size pairs while a scan result is read, take() keeps the
 * largest kMaxEntries, and save_snapshot writes them with the meta through replace_file. Listing
 * parses every file for its meta alone, skips unreadable files and removes temporary files left by
 * writers that have ended. load and delete check the id before building a path from it.
 */
#include "snapshot/store.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tw::snapshot {

namespace od = json::od;

std::string snapshots_dir() { return platform::joined_path(platform::app_data_dir(), "snapshots"); }

// Accepts only a non-empty id without path separators, '..', NUL or a platform-unsafe name
// character, so it is joined to dir as a single file name.
bool valid_snapshot_id(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
           id.find("..") == std::string_view::npos && id.find('\0') == std::string_view::npos &&
           id.find_first_of(platform::unsafe_name_characters()) == std::string_view::npos;
}

std::string format_created(uint64_t ms) {
    const uint64_t secs = ms / 1000;
    const uint64_t days = secs / 86400, rem = secs % 86400;
    // Days to a civil date (proleptic Gregorian), after Howard Hinnant.
    const uint64_t z = days + 719468;
    // Input 0 gives days 0, z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1,
    // month 1, and year 1969 raised to 1970 because the month is at most 2.
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint64_t year = yoe + era * 400;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    // Years past 9999 would not fit four digits, so the raw millisecond count is returned instead.
    if (year > 9999) return std::to_string(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(year),
                  static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(rem / 3600),
                  static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60));
    return buf;
}

std::string snapshot_id(uint64_t created_ms) {
    char tail[8];
    // The tail repeats the last four digits of created_ms, zero-padded: 42 gives s42-0042.
    std::snprintf(tail, sizeof tail, "%04u", static_cast<unsigned>(created_ms % 10000));
    return "s" + std::to_string(created_ms) + "-" + tail;
}

// ---- collecting entries --------------------------------------------------

result::TreeVisitor EntryCollector::visitor() {
    return {[this] {
                // Each opened node reserves its slot at once, so entries keep parents ahead of
                // their children; open_ holds the slots of nodes not yet closed.
                open_.push_back(entries_.size());
                entries_.push_back({});
            },
            [this](const result::NodeView& n) {
                // Closing fills the innermost open slot; when none remain open, the node just
                // closed is the root and its size becomes root_size_.
                entries_[open_.back()] = Entry{n.path, n.size};
                open_.pop_back();
                if (open_.empty()) root_size_ = n.size;
            }};
}

void EntryCollector::add_files(const std::vector<result::FileEntry>& files) {
    for (const result::FileEntry& f : files) entries_.push_back({f.path, f.size});
}

std::vector<EntryCollector::Entry> EntryCollector::take() {
    std::vector<Entry> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
        if (!e.path.empty()) out.push_back(e);
    entries_.clear();
    // The sort is stable, so equal sizes keep collection order: sizes 5, 9, 5 become 9, 5, 5, with
    // the two 5s in their first order.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
    if (out.size() > kMaxEntries) out.resize(kMaxEntries);
    return out;
}

// ---- files -----------------------------------------------------------------

namespace {

// One table for the entries as read (owning their paths) and as written
// (viewing the scan result's).
// clang-format off
template <class Entry>
constexpr auto kEntryRecord = json::record<Entry>(
    "struct SnapshotEntry",
    json::field("path", &Entry::path),
    json::field("size", &Entry::size));
// clang-format on

// How a snapshot file is read: whole, or only its meta (the entries are
// then checked but not kept).
struct Reading {
    bool keep_entries = true;
};

struct EntriesCodec {
    template <class Entry>
    void write(json::Writer& w, const std::vector<Entry>& entries) const {
        json::array_of(kEntryRecord<Entry>).write(w, entries);
    }
    Result<void> read(od::value v, std::vector<SnapshotEntry>& out, const Reading& how) const {
        SnapshotEntry entry;  // its storage is reused from entry to entry
        return json::for_each_element(v, "a sequence", [&](od::value item) -> Result<void> {
            if (auto r = kEntryRecord<SnapshotEntry>.read(item, entry); !r) return r;
            if (how.keep_entries) out.push_back(entry);
            return {};
        });
    }
};

// clang-format off
template <class File>
constexpr auto kFileRecord = json::record<File>(
    "struct Snapshot",
    json::field("meta", &File::meta, kSnapshotMetaRecord),
    json::field("entries", &File::entries, EntriesCodec{}));
// clang-format on

// A file as it is written: the entries view the result's paths.
struct FileToWrite {
    SnapshotMeta meta;
    std::vector<EntryCollector::Entry> entries;
};

}  // namespace

Result<SnapshotMeta> save_snapshot(const std::string& dir, const result::ScanResult& rest, uint64_t root_size,
                                   std::vector<EntryCollector::Entry> entries, std::string_view label,
                                   uint64_t created_ms) {
    if (auto made = platform::create_folders(dir); !made) return std::move(made).take_error();
    SnapshotMeta meta;
    // The id comes from created_ms alone, so a second save with the same created_ms replaces the
    // first file.
    meta.id = snapshot_id(created_ms);
    meta.created_ms = created_ms;
    meta.created = format_created(created_ms);
    meta.label = trim_white_space(label);
    // A label that is empty or all white space falls back to the formatted creation time.
    if (meta.label.empty()) meta.label = meta.created;
    meta.root = rest.root;
    meta.files = rest.files;
    meta.dirs = rest.dirs;
    // The root directory's size from the collector; compare uses it for size_delta.
    meta.size = root_size;

    const FileToWrite file{meta, std::move(entries)};
    const std::string text = json::to_text(file, kFileRecord<FileToWrite>);
    // Written beside the target and renamed over it: a crash or a full disk
    // leaves the old file or none, never a truncated snapshot.
    if (auto r = platform::replace_file(platform::joined_path(dir, meta.id + ".json"), text); !r)
        return std::move(r).take_error();
    return meta;
}

Result<Snapshot> parse_snapshot(std::string text) {
    json::Document d;
    return parse_snapshot(text, d);
}

Result<Snapshot> parse_snapshot(std::string& text, json::Document& d, bool keep_entries) {
    if (auto opened = json::open_document(d, text); !opened)
        return fail(opened.error() + " at line 1 column 1");
    const std::string_view whole(text);
    auto located = [&](const std::string& message) { return fail(json::with_location(d, whole, message)); };
    auto root = json::root_value(d);
    if (!root) return located(root.error());

    Snapshot snap;
    if (auto r = kFileRecord<Snapshot>.read(*root, snap, Reading{keep_entries}); !r)
        return located(r.error());
    // Content after the top-level value makes the whole file fail.
    if (auto end = json::check_at_end(d); !end) return located(end.error());
    return snap;
}

namespace {

// A save's temporary file that its process left behind when it ended
// before renaming it (a crash, a kill).
bool stale_temp_file(std::string_view name) {
    const auto temp = platform::parse_temp_file_name(name);
    // The target must have a name before .json and its writing process must be gone, so temporary
    // files of running saves are left alone.
    return temp && temp->target.size() > 5 && temp->target.substr(temp->target.size() - 5) == ".json" &&
           !platform::process_running(temp->writer);
}

}  // namespace

Result<std::vector<SnapshotMeta>> list_snapshots(const std::string& dir) {
    // A missing folder means no snapshots yet, not an error.
    if (!platform::stat_path(dir)) return std::vector<SnapshotMeta>{};
    auto names = platform::list_names(dir);
    if (!names) return std::move(names).take_error();
    std::vector<SnapshotMeta> metas;
    // One buffer and one parser for all files: their memory is reused.
    std::string text;
    json::Document parser;
    for (const std::string& name : *names) {
        if (stale_temp_file(name)) {
            (void)platform::remove_file(platform::joined_path(dir, name));
            continue;
        }
        // The extension as a path library sees it: after the last dot, which
        // must not be the name's first character.
        const size_t dot = name.rfind('.');
        // a.json passes; .json, whose dot comes first, and a.json.bak do not.
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0)
            continue;
        // Unreadable, non-UTF-8 and unparsable files are skipped without an error.
        if (!platform::read_file_into(platform::joined_path(dir, name), text) || !is_valid_utf8(text))
            continue;
        auto snap = parse_snapshot(text, parser, false);
        if (snap) metas.push_back(std::move(snap->meta));
    }
    // Newest first; equal creation times keep listing order.
    std::stable_sort(metas.begin(), metas.end(), [](const SnapshotMeta& a, const SnapshotMeta& b) {
        return a.created_ms > b.created_ms;
    });
    return metas;
}

Result<void> delete_snapshot(const std::string& dir, std::string_view id) {
    if (!valid_snapshot_id(id)) return fail(kInvalidId);
    // A failed removal is reported as kCannotDelete, whatever the cause.
    if (!platform::remove_file(platform::joined_path(dir, std::string(id) + ".json")))
        return fail(kCannotDelete);
    return {};
}

Result<Snapshot> load_snapshot(const std::string& dir, std::string_view id) {
    if (!valid_snapshot_id(id)) return fail(kInvalidId);
    auto text = platform::read_file(platform::joined_path(dir, std::string(id) + ".json"));
    // An unreadable file and one that is not UTF-8 both report kMissing.
    if (!text || !is_valid_utf8(*text)) return fail(kMissing);
    return parse_snapshot(std::move(*text));
}

}  // namespace tw::snapshot
