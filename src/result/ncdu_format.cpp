/*
 * Reads and writes the JSON export shared by ncdu and gdu. Reading checks the outer array `[1,
 * minor, {metadata}, root]`, then walks the nested folder arrays with an explicit stack of
 * `Frame`s. `read_item` parses each file object or folder description, `open_folder` pushes a
 * frame per entered folder, and `count_file` adds each file to the folder, the tally and the
 * optional `EntrySink`. A finished folder is sorted and attached to its parent as its frame pops.
 * Writing emits the header, then walks the tree depth-first with its own stack, one array per
 * folder. Output goes to `out` in pieces of about 1 MiB.
 */
#include "result/ncdu_format.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "platform/paths.hpp"
#include "result/model.hpp"

namespace tw::result {

namespace od = json::od;

namespace {

// ---- reading -------------------------------------------------------------

// The fields of one item that matter here; the others (uid, gid, ino,
// nlink, hlnkc, …) are skipped.
struct Item {
    std::string_view name;
    // Set when the key appears, so a missing name is told apart from an empty one; `read_item`
    // fails without it.
    bool has_name = false;
    uint64_t asize = 0;
    uint64_t dsize = 0;
    uint64_t mtime_ms = 0;
    // Absent when the item has no "mode"; `count_file` then takes a "notreg" file for a link.
    std::optional<uint64_t> mode;
    // Absent when the item has no "dev"; `open_folder` then inherits the parent's device.
    std::optional<uint64_t> dev;
    bool read_error = false;
    bool excluded = false;
    bool notreg = false;
};

// POSIX `st_mode` masks in octal: the file-type bits, and the type value of a symbolic link.
constexpr uint64_t kTypeBits = 0170000;
constexpr uint64_t kLinkType = 0120000;

// Saturates instead of wrapping: any `s` above `max/1000` (about 1.8e16) gives `uint64` max.
uint64_t seconds_to_ms(uint64_t s) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return s > kMax / 1000 ? kMax : s * 1000;
}

// Seconds since 1970 as milliseconds; a time before 1970 gives 0.
Result<uint64_t> read_time(od::value v) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(json::syntax_error(e));
    od::number_type nt;
    // Floating-point numbers are rejected even when whole, so 1.0 fails like 1.5.
    if (t != od::json_type::number || v.get_number_type().get(nt) != simdjson::SUCCESS ||
        nt == od::number_type::floating_point_number)
        return fail(json::type_error(v, "seconds (an integer)"));
    // Integers that fit `int64` arrive here: -5 gives 0, and 1700000000 gives 1700000000000.
    // Larger values take the unsigned read below, and a failure there is a type error.
    if (nt == od::number_type::signed_integer) {
        int64_t i = 0;
        if (auto e = v.get_int64().get(i)) return fail(json::syntax_error(e));
        return i < 0 ? uint64_t{0} : seconds_to_ms(static_cast<uint64_t>(i));
    }
    uint64_t u = 0;
    if (v.get_uint64().get(u) != simdjson::SUCCESS) return fail(json::type_error(v, "seconds (an integer)"));
    return seconds_to_ms(u);
}

// "excluded" holds the reason as a string ("pattern", "othfs", …).
Result<bool> read_excluded(od::value v) {
    od::json_type t;
    if (auto e = v.type().get(t)) return fail(json::syntax_error(e));
    if (t == od::json_type::string) return true;
    if (t == od::json_type::null) return false;
    return json::read_bool(v);
}

// Fills only the listed keys and ignores the rest, so fields of `item` that the object lacks keep
// their defaults.
Result<void> read_item(od::value v, Item& item) {
    auto r =
        json::for_each_field(v, "an item (a map)", [&](std::string_view key, od::value fv) -> Result<void> {
            if (key == "name") {
                item.has_name = true;
                return json::assign(json::read_string_view(fv), item.name);
            }
            if (key == "asize") return json::assign(json::read_u64(fv), item.asize);
            if (key == "dsize") return json::assign(json::read_u64(fv), item.dsize);
            if (key == "mtime") return json::assign(read_time(fv), item.mtime_ms);
            if (key == "mode") return json::assign(json::read_u64(fv), item.mode);
            if (key == "dev") return json::assign(json::read_u64(fv), item.dev);
            if (key == "read_error") return json::assign(json::read_bool(fv), item.read_error);
            if (key == "notreg") return json::assign(json::read_bool(fv), item.notreg);
            if (key == "excluded") return json::assign(read_excluded(fv), item.excluded);
            return {};
        });
    if (!r) return r;
    if (!item.has_name) return fail(json::missing_field("name"));
    return {};
}

// One open folder: the node being built, its device (own or inherited), the iterators over its
// remaining elements, and its row in the entry sink.
struct Frame {
    DirNode node;
    std::optional<uint64_t> dev;
    od::array_iterator next;
    od::array_iterator end;
    uint32_t row = kNoFolder;  // in the entry sink
};

// Holds the state of one read; `read_ncdu_export` makes a fresh reader per call.
class ExportReader {
public:
    // The tally keeps the largest files up to `options.top_n`.
    ExportReader(const ScanOptions& options, EntrySink* entries) : tally_(options.top_n), entries_(entries) {}

    Result<ScanResult> read(od::value v) {
        const auto start = std::chrono::steady_clock::now();
        od::array top;
        if (v.get_array().get(top) != simdjson::SUCCESS)
            return fail(json::type_error(v, "an export (a sequence)"));
        od::array_iterator it, end;
        if (auto e = top.begin().get(it)) return fail(json::syntax_error(e));
        if (auto e = top.end().get(end)) return fail(json::syntax_error(e));

        // [major, minor, {metadata}, [root folder]]
        od::value element;
        if (it == end) return fail("the export is empty: expected its format version");
        if (auto e = (*it).get(element)) return fail(json::syntax_error(e));
        auto major = json::read_u64(element);
        if (!major) return std::move(major).take_error();
        if (*major != 1)
            return fail("export format version " + std::to_string(*major) + " is not supported (expected 1)");
        ++it;
        if (it == end) return fail("the export ends after its version: expected the minor version");
        if (auto e = (*it).get(element)) return fail(json::syntax_error(e));
        // The minor version must be an unsigned integer, but its value is not used.
        if (auto minor = json::read_u64(element); !minor) return std::move(minor).take_error();
        ++it;
        if (it == end) return fail("the export ends early: expected its metadata (a map)");
        if (auto e = (*it).get(element)) return fail(json::syntax_error(e));
        // The metadata only has to be an object; its fields are never read.
        od::json_type t;
        if (auto e = element.type().get(t)) return fail(json::syntax_error(e));
        if (t != od::json_type::object)
            return fail(json::type_error(element, "the export's metadata (a map)"));
        ++it;
        if (it == end) return fail("the export ends early: expected the root folder");
        if (auto e = (*it).get(element)) return fail(json::syntax_error(e));
        auto tree = read_tree(element);
        if (!tree) return std::move(tree).take_error();
        ++it;
        // Trailing elements after the root folder make the whole export fail.
        if (it != end) return fail("unexpected element after the root folder");

        ScanResult r;
        // The path is read before the next line moves the tree out.
        r.root = tree->path;
        r.tree = std::move(*tree);
        // Taken from the tally after the whole tree is read, so it covers every counted file.
        r.top_files = tally_.largest.take();
        r.files = tally_.files;
        r.dirs = tally_.dirs;
        r.errors = tally_.errors;
        r.types = tally_.types.take();
        r.elapsed_ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        return r;
    }

private:
    // The folders are nested arrays of any depth: an explicit stack of
    // suspended array iterators.
    Result<DirNode> read_tree(od::value root) {
        bool left_out = false;
        if (auto r = open_folder(root, nullptr, left_out); !r) return std::move(r).take_error();
        // A skipped root would push no frame, and the loop below needs one.
        if (left_out) return fail("the root folder is marked excluded");
        for (;;) {
            Frame& f = stack_.back();
            if (f.next != f.end) {
                od::value item;
                if (auto e = (*f.next).get(item)) return fail(json::syntax_error(e));
                od::json_type t;
                if (auto e = item.type().get(t)) return fail(json::syntax_error(e));
                if (t == od::json_type::object) {
                    Item file;
                    if (auto r = read_item(item, file); !r) return std::move(r).take_error();
                    // Adds the file to the folder at the top of the stack, then moves past it.
                    count_file(f, file);
                    ++f.next;
                } else if (t == od::json_type::array) {
                    // May push a frame: `f` is not used after this.
                    if (auto r = open_folder(item, &f, left_out); !r) return std::move(r).take_error();
                    // The rest of a folder left out is skipped with it.
                    if (left_out) ++stack_.back().next;
                } else {
                    return fail(json::type_error(item, "a file (a map) or a folder (a sequence)"));
                }
                continue;
            }
            // The folder's elements are exhausted: its node is sorted, its frame popped, and it is
            // attached to the parent.
            DirNode done = std::move(f.node);
            sort_children(done.children);
            stack_.pop_back();
            if (stack_.empty()) {
                // The synthetic root of a several-root export is renamed and given the export-wide
                // file and folder counts.
                if (multi_root_) {
                    done.name = kMultiRootName;
                    done.files = tally_.files;
                    done.dirs = tally_.dirs;
                }
                return done;
            }
            add_child(stack_.back().node, std::move(done));
            // The parent's iterator still points at this child's array; it was not advanced when
            // the child was pushed.
            ++stack_.back().next;
        }
    }

    // Reads a folder's description and, unless it is left out, makes it the
    // folder being read.
    Result<void> open_folder(od::value v, const Frame* parent, bool& left_out) {
        left_out = false;
        od::array arr;
        if (v.get_array().get(arr) != simdjson::SUCCESS)
            return fail(json::type_error(v, "a folder (a sequence)"));
        Frame f;
        if (auto e = arr.begin().get(f.next)) return fail(json::syntax_error(e));
        if (auto e = arr.end().get(f.end)) return fail(json::syntax_error(e));
        // A folder array must at least hold its description, which is its first element.
        if (f.next == f.end) return fail("a folder without its description (an empty sequence)");
        od::value info_value;
        if (auto e = (*f.next).get(info_value)) return fail(json::syntax_error(e));
        Item info;
        if (auto r = read_item(info_value, info); !r) return r;
        // Moves past the description, so `read_tree` starts at the first child.
        ++f.next;

        // Excluded, or on another device than its parent (a mount point):
        // not entered, as a walk does not enter it.
        if (info.excluded) {
            left_out = true;
            return {};
        }
        // Compared only when both devices are known. For example, parent dev 2049 and child dev 64
        // means the child is left out; a child without "dev" takes the parent's at the next line.
        if (parent && info.dev && parent->dev && *info.dev != *parent->dev) {
            left_out = true;
            return {};
        }
        f.dev = info.dev ? info.dev : parent ? parent->dev : std::nullopt;
        if (!parent) {
            // Decided only at the root, by its name; it is then consulted for the folders one
            // level below.
            multi_root_ = info.name == kMultiRoot;
            f.node.path = info.name;
            f.node.name = platform::last_component(info.name);
            // The synthetic root of a several-root export is not counted as a folder.
            if (!multi_root_) tally_.dirs += 1;
        } else {
            // The roots under a several-root scan's synthetic root carry
            // their whole path as their name.
            if (multi_root_ && stack_.size() == 1) {
                f.node.path = info.name;
                f.node.name = platform::last_component(info.name);
            } else {
                platform::join_path(f.node.path, parent->node.path, info.name);
                f.node.name = info.name;
            }
            tally_.dirs += 1;
        }
        // The folder is still entered and its contents counted; only the error text and the error
        // count are added.
        if (info.read_error) {
            f.node.error = kRecordedReadError;
            tally_.errors += 1;
        }
        if (entries_) {
            // Only the root and the roots under a synthetic root pass their own path; the others
            // pass an empty one.
            const bool own_path = !parent || (multi_root_ && stack_.size() == 1);
            f.row = entries_->folder(
                parent ? parent->row : kNoFolder,
                !parent && multi_root_ ? std::string_view(kMultiRootName) : std::string_view(f.node.name),
                own_path ? std::string_view(f.node.path) : std::string_view());
            if (info.read_error) entries_->folder_error(f.row, kRecordedReadError);
        }
        // Moving `f` in may reallocate `stack_`, which invalidates references held by callers.
        stack_.push_back(std::move(f));
        return {};
    }

    // Excluded files vanish. Unreadable files count only as errors. For example, a "notreg" file
    // with mode 0120777 masks to 0120000 and is skipped as a link, while one with mode 0020666 is
    // counted.
    void count_file(Frame& f, const Item& file) {
        DirNode& dir = f.node;
        if (file.excluded) return;
        if (file.read_error) {
            tally_.errors += 1;
            return;
        }
        // A walk does not count links; without the mode, "not regular" is
        // taken for one (the most common kind, and gdu's only one).
        if (file.notreg && (!file.mode || (*file.mode & kTypeBits) == kLinkType)) return;
        result::count_file(dir, FileFacts{file.asize, file.dsize, file.mtime_ms});
        if (entries_) entries_->file(f.row, file.name, FileFacts{file.asize, file.dsize, file.mtime_ms});
        tally_.files += 1;
        tally_.types.add(file.name, file.asize, file.dsize);
        // The entry is built in a callback, its path joined from the folder's path and the file
        // name.
        tally_.largest.offer(file.asize, [&] {
            FileEntry entry;
            platform::join_path(entry.path, dir.path, file.name);
            entry.name = file.name;
            entry.size = file.asize;
            entry.modified = file.mtime_ms;
            entry.disk = file.dsize;
            return entry;
        });
    }

    Tally tally_;
    EntrySink* entries_ = nullptr;
    // The back frame is the folder being read; its parents lie below it in order.
    std::vector<Frame> stack_;
    // True when the root's name equals `kMultiRoot`.
    bool multi_root_ = false;
};

// ---- writing -------------------------------------------------------------

struct Own {
    uint64_t size = 0;
    uint64_t disk = 0;
    uint64_t files = 0;
};

// What lies directly in a folder, outside its subfolders.
Own own_share(const DirNode& n) {
    // Children's totals are subtracted with clamping. Size 100 with children of 60 and 30 leaves
    // 10; if the children summed to 120, the result would stop at 0 instead of wrapping.
    Own own{n.size, n.disk, n.files};
    for (const DirNode& c : n.children) {
        own.size -= std::min(own.size, c.size);
        own.disk -= std::min(own.disk, c.disk);
        own.files -= std::min(own.files, c.files);
    }
    return own;
}

// The name a folder goes by in the export.
std::string_view export_name(const DirNode& n, bool whole_path) {
    // With an empty name and no whole path, the path's last component is used: "/a/b" gives "b". A
    // path with no separator gives `npos+1`, which is 0, so the whole path is used.
    if (whole_path || !n.name.empty())
        return whole_path ? std::string_view(n.path) : std::string_view(n.name);
    const std::string_view path = n.path;
    return path.substr(path.find_last_of(platform::path_separators()) + 1);
}

}  // namespace

// Each call uses a new reader, so no stack or flags carry over between exports.
Result<ScanResult> read_ncdu_export(od::value v, const ScanOptions& options, EntrySink* entries) {
    ExportReader reader(options, entries);
    return reader.read(v);
}

void append_ncdu_header(std::string& buf, const ExportHeader& header) {
    // Writes format version 1.2 and leaves the outer array open; `write_ncdu_export` appends the
    // tree and the closing bracket.
    buf.append("[1,2,{\"progname\":");
    json::append_quoted(buf, header.progname);
    buf.append(",\"progver\":");
    json::append_quoted(buf, header.progver);
    buf.append(",\"timestamp\":").append(std::to_string(header.timestamp)).push_back('}');
}

bool write_ncdu_export(const ScanResult& r, const ExportHeader& header,
                       const std::function<bool(std::string_view)>& out) {
    // The size is checked only after each folder step, so `buf` may pass it by one folder's text
    // before a flush.
    constexpr size_t kChunk = 1 << 20;
    std::string buf;
    bool ok = true;
    // After the first failed write, `out` is not called again, but `buf` is still cleared, so
    // memory stays bounded while the walk finishes.
    auto flush = [&] {
        if (ok) ok = out(buf);
        buf.clear();
    };
    append_ncdu_header(buf, header);

    const bool multi = r.tree.path == kMultiRoot;
    auto open = [&](const DirNode& n, bool whole_path) {
        // Milliseconds become whole seconds by truncation: 1700000000999 gives "1700000000".
        const std::string mtime = std::to_string(n.modified / 1000);
        buf.append(",\n[{\"name\":");
        json::append_quoted(buf, export_name(n, whole_path));
        // An error equal to `kStopped` is not written as a read error.
        if (n.error && *n.error != kStopped) buf.append(",\"read_error\":true");
        buf.append(",\"mtime\":").append(mtime).push_back('}');
        const Own own = own_share(n);
        // The folder's files appear as one item carrying the folder's time, and only when the
        // folder holds files directly.
        if (own.files > 0) {
            buf.append(",\n{\"name\":");
            json::append_quoted(buf, kOwnFilesItem);
            buf.append(",\"asize\":").append(std::to_string(own.size));
            buf.append(",\"dsize\":").append(std::to_string(own.disk));
            buf.append(",\"mtime\":").append(mtime).push_back('}');
        }
    };

    struct Frame {
        const DirNode* node;
        size_t next;
    };
    // Each frame is the folder being written plus the index of its next child; the pointers stay
    // valid because `r` is not changed during the walk.
    std::vector<Frame> stack{{&r.tree, 0}};
    open(r.tree, true);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
            const DirNode& child = top.node->children[top.next++];
            // The roots under a synthetic root are written with their whole path, matching what
            // `open_folder` expects when reading.
            open(child, multi && stack.size() == 1);
            stack.push_back({&child, 0});
        } else {
            // Closes the array that `open` began for this folder.
            buf.push_back(']');
            stack.pop_back();
        }
        if (buf.size() >= kChunk) flush();
    }
    // Closes the outer export array that the header opened.
    buf.append("]\n");
    flush();
    return ok;
}

}  // namespace tw::result
