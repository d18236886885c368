#include "snapshot/store.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace tw::snapshot {

namespace od = json::od;

std::string snapshots_dir() { return platform::app_data_dir() + "/snapshots"; }

bool valid_snapshot_id(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
           id.find("..") == std::string_view::npos &&
           id.find_first_of(platform::unsafe_name_characters()) == std::string_view::npos;
}

std::string format_created(uint64_t ms) {
    const uint64_t secs = ms / 1000;
    const uint64_t days = secs / 86400, rem = secs % 86400;
    // Days to a civil date (proleptic Gregorian), after Howard Hinnant.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    uint64_t year = yoe + era * 400;
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint64_t mp = (5 * doy + 2) / 153;
    const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
    if (year > 9999) return std::to_string(ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(year),
                  static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(rem / 3600),
                  static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60));
    return buf;
}

std::string snapshot_id(uint64_t created_ms) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04u", static_cast<unsigned>(created_ms % 10000));
    return "s" + std::to_string(created_ms) + "-" + tail;
}

// ---- collecting entries --------------------------------------------------

scan::TreeVisitor EntryCollector::visitor() {
    return {[this] {
                open_.push_back(entries_.size());
                entries_.push_back({});
            },
            [this](const scan::NodeView& n) {
                entries_[open_.back()] = Entry{n.path, n.size};
                open_.pop_back();
                if (open_.empty()) root_size_ = n.size;
            }};
}

void EntryCollector::add_files(const std::vector<scan::FileEntry>& files) {
    for (const scan::FileEntry& f : files) entries_.push_back({f.path, f.size});
}

std::vector<EntryCollector::Entry> EntryCollector::take() {
    std::vector<Entry> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_)
        if (!e.path.empty()) out.push_back(e);
    entries_.clear();
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.size > b.size; });
    if (out.size() > kMaxEntries) out.resize(kMaxEntries);
    return out;
}

// ---- files -----------------------------------------------------------------

void write_meta(json::Writer& w, const SnapshotMeta& m) {
    w.begin_object();
    w.key("id");
    w.string(m.id);
    w.key("label");
    w.string(m.label);
    w.key("created_ms");
    w.uint(m.created_ms);
    w.key("created");
    w.string(m.created);
    w.key("root");
    w.string(m.root);
    w.key("files");
    w.uint(m.files);
    w.key("dirs");
    w.uint(m.dirs);
    w.key("size");
    w.uint(m.size);
    w.end_object();
}

Result<SnapshotMeta> save_snapshot(const std::string& dir, const scan::ScanResult& rest, uint64_t root_size,
                                   std::vector<EntryCollector::Entry> entries, std::string_view label,
                                   uint64_t created_ms) {
    if (auto made = platform::create_folders(dir); !made) return std::move(made).take_error();
    SnapshotMeta meta;
    meta.id = snapshot_id(created_ms);
    meta.created_ms = created_ms;
    meta.created = format_created(created_ms);
    meta.label = trim_white_space(label);
    if (meta.label.empty()) meta.label = meta.created;
    meta.root = rest.root;
    meta.files = rest.files;
    meta.dirs = rest.dirs;
    meta.size = root_size;

    std::string text;
    json::Writer w(text, json::Style::compact);
    w.begin_object();
    w.key("meta");
    write_meta(w, meta);
    w.key("entries");
    w.begin_array();
    for (const EntryCollector::Entry& e : entries) {
        w.begin_object();
        w.key("path");
        w.string(e.path);
        w.key("size");
        w.uint(e.size);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    // Written beside the target and renamed over it: a crash or a full disk
    // leaves the old file or none, never a truncated snapshot.
    if (auto r = platform::replace_file(dir + "/" + meta.id + ".json", text); !r) return std::move(r).take_error();
    return meta;
}

namespace {

using json::assign;
using json::key_index;

Result<SnapshotMeta> read_meta(od::value v) {
    static constexpr std::array<const char*, 8> keys = {"id", "label", "created_ms", "created", "root", "files", "dirs", "size"};
    SnapshotMeta m;
    json::SeenKeys seen;
    auto r = json::for_each_field(v, "struct SnapshotMeta", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto mark = seen.mark(static_cast<unsigned>(i), key); !mark) return mark;
        switch (i) {
            case 0: return assign(json::read_string(fv), m.id);
            case 1: return assign(json::read_string(fv), m.label);
            case 2: return assign(json::read_u64(fv), m.created_ms);
            case 3: return assign(json::read_string(fv), m.created);
            case 4: return assign(json::read_string(fv), m.root);
            case 5: return assign(json::read_u64(fv), m.files);
            case 6: return assign(json::read_u64(fv), m.dirs);
            default: return assign(json::read_u64(fv), m.size);
        }
    });
    if (!r) return std::move(r).take_error();
    if (auto req = seen.require(keys); !req) return std::move(req).take_error();
    return m;
}

Result<void> read_entry(od::value v, std::vector<SnapshotEntry>* out) {
    static constexpr std::array<const char*, 2> keys = {"path", "size"};
    std::string_view path;
    uint64_t size = 0;
    json::SeenKeys seen;
    auto r = json::for_each_field(v, "struct SnapshotEntry", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto mark = seen.mark(static_cast<unsigned>(i), key); !mark) return mark;
        return i == 0 ? assign(json::read_string_view(fv), path) : assign(json::read_u64(fv), size);
    });
    if (!r) return r;
    if (auto req = seen.require(keys); !req) return req;
    if (out) out->push_back({std::string(path), size});
    return {};
}

}  // namespace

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

    static constexpr std::array<const char*, 2> keys = {"meta", "entries"};
    Snapshot snap;
    json::SeenKeys seen;
    auto r = json::for_each_field(*root, "struct Snapshot", [&](std::string_view key, od::value fv) -> Result<void> {
        const int i = key_index(keys, key);
        if (i < 0) return {};
        if (auto mark = seen.mark(static_cast<unsigned>(i), key); !mark) return mark;
        if (i == 0) return assign(read_meta(fv), snap.meta);
        return json::for_each_element(fv, "a sequence", [&](od::value ev) {
            return read_entry(ev, keep_entries ? &snap.entries : nullptr);
        });
    });
    if (!r) return located(r.error());
    if (auto req = seen.require(keys); !req) return located(req.error());
    if (auto end = json::check_at_end(d); !end) return located(end.error());
    return snap;
}

Result<std::vector<SnapshotMeta>> list_snapshots(const std::string& dir) {
    if (!platform::stat_path(dir)) return std::vector<SnapshotMeta>{};
    auto names = platform::list_names(dir);
    if (!names) return std::move(names).take_error();
    std::vector<SnapshotMeta> metas;
    // One buffer and one parser for all files: their memory is reused.
    std::string text;
    json::Document parser;
    for (const std::string& name : *names) {
        // The extension as a path library sees it: after the last dot, which
        // must not be the name's first character.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
        if (!platform::read_file_into(dir + "/" + name, text) || !is_valid_utf8(text)) continue;
        auto snap = parse_snapshot(text, parser, false);
        if (snap) metas.push_back(std::move(snap->meta));
    }
    std::stable_sort(metas.begin(), metas.end(),
                     [](const SnapshotMeta& a, const SnapshotMeta& b) { return a.created_ms > b.created_ms; });
    return metas;
}

Result<void> delete_snapshot(const std::string& dir, std::string_view id) {
    if (!valid_snapshot_id(id)) return fail(kInvalidId);
    if (!platform::remove_file(dir + "/" + std::string(id) + ".json")) return fail(kCannotDelete);
    return {};
}

Result<Snapshot> load_snapshot(const std::string& dir, std::string_view id) {
    if (!valid_snapshot_id(id)) return fail(kInvalidId);
    auto text = platform::read_file(dir + "/" + std::string(id) + ".json");
    if (!text || !is_valid_utf8(*text)) return fail(kMissing);
    return parse_snapshot(std::move(*text));
}

}  // namespace tw::snapshot
