#include "scan/walk.hpp"

#include <algorithm>
#include <optional>

#include "platform/dir_stack.hpp"
#include "platform/paths.hpp"
#include "scan/walk_detail.hpp"

namespace tw::scan {

namespace detail {

EntryPaths entry_paths(std::string_view parent_path, std::string_view parent_raw, std::string_view raw_name,
                       bool valid_name) {
    EntryPaths p;
    if (valid_name) {
        p.name.assign(raw_name);
    } else {
        platform::append_name_text(p.name, raw_name);
    }
    platform::join_path(p.path, parent_path, p.name);
    if (!valid_name || !parent_raw.empty())
        platform::join_path(p.raw_path, parent_raw.empty() ? parent_path : parent_raw, raw_name);
    return p;
}

}  // namespace detail

namespace {

using detail::EntryPaths;
using detail::in_skip_list;
using detail::kStopped;

struct WalkFrame {
    DirNode node;
    // This folder's length of the trail's paths.
    size_t path_len = 0;
    size_t raw_len = 0;
};

// The full paths of the folder being listed, grown and shrunk with the walk:
// the display path, and the path as raw bytes, kept only while the display
// path has lost bytes to the UTF-8 conversion somewhere along the way.
struct Trail {
    std::string path;
    std::string raw;

    void enter(WalkFrame& child, std::string_view raw_name, std::string_view shown_name, bool valid) {
        if (!raw.empty() || !valid) {
            if (raw.empty()) raw = path;
            raw.reserve(raw.size() + raw_name.size() + 1);
            raw.append(platform::separator_before_name(raw));
            raw.append(raw_name);
        }
        path.append(platform::separator_before_name(path));
        path.append(shown_name);
        child.path_len = path.size();
        child.raw_len = raw.size();
    }
    void back_to(const WalkFrame& f) {
        path.resize(f.path_len);
        raw.resize(f.raw_len);
    }
};

void count_file(ScanContext& ctx, const Trail& trail, WalkFrame& f, const platform::DirEntry& e) {
    DirNode& node = f.node;
    node.size += e.size;
    node.disk += e.disk;
    node.files += 1;
    node.modified = std::max(node.modified, e.mtime_ms);
    if constexpr (detail::kTypeTotals) ctx.types.add(e.name, e.size, e.disk);
    ctx.files += 1;
    ctx.counter->fetch_add(1, std::memory_order_relaxed);

    // The file's path is built only when something keeps it, and once.
    std::optional<EntryPaths> paths;
    auto entry = [&]() -> EntryPaths& {
        if (!paths)
            paths = detail::entry_paths(trail.path, trail.raw, e.name, platform::is_text_name(e.name));
        return *paths;
    };
    const bool candidate = e.size >= ctx.threshold &&
                           (e.nlink <= 1 || ctx.linked_candidates.insert(FileId{e.dev, e.ino}).second);
    offer_largest(ctx, e.size, [&] {
        EntryPaths& p = entry();
        return FileEntry{candidate ? p.path : std::move(p.path), std::move(p.name), e.size, e.mtime_ms,
                         e.disk};
    });
    if (!candidate) return;
    EntryPaths& p = entry();
    ctx.candidates[e.size].push_back(
        Candidate{std::move(p.path), std::move(p.raw_path), FileId{e.dev, e.ino}});
}

}  // namespace

DirNode walk_dir(const std::string& path, ScanContext& ctx) {
    if (ctx.threads > 1) return walk_dir_parallel(path, ctx, ctx.threads);
    return walk_dir_sequential(path, ctx);
}

DirNode walk_dir_sequential(const std::string& path, ScanContext& ctx) {
    ctx.dirs += 1;
    DirNode root;
    root.path = path;
    root.name = platform::last_component(path);

    platform::DirStack listing;
    if (auto opened = listing.push_root(path); !opened) {
        ctx.errors += 1;
        root.error = opened.error();
        return root;
    }

    // An explicit stack instead of recursion: the depth of a tree is not
    // bounded by anything but the file system.
    std::vector<WalkFrame> frames;
    ctx.status->offer_folder(root.path);
    // Entries are opened later by paths joined onto the root's own form.
    const std::string open_root = platform::walk_root_path(path);
    Trail trail{root.path, open_root != path ? open_root : std::string()};
    frames.push_back(WalkFrame{std::move(root), trail.path.size(), trail.raw.size()});
    platform::DirEntry e;
    for (;;) {
        WalkFrame& f = frames.back();
        const platform::NextStatus status = listing.next(e);
        bool stopped = false;
        if (status != platform::NextStatus::end) {
            if (stop_requested(ctx.stop)) {
                f.node.error = kStopped;
                stopped = true;
            } else if (status == platform::NextStatus::failed) {
                ctx.errors += 1;
                continue;
            } else if (e.kind == platform::EntryKind::skipped || in_skip_list(ctx, e.name)) {
                continue;
            } else if (e.kind == platform::EntryKind::file) {
                count_file(ctx, trail, f, e);
                continue;
            } else {
                ctx.dirs += 1;
                const bool valid = platform::is_text_name(e.name);
                DirNode child;
                if (valid) {
                    child.path.assign(e.name);
                    child.name.assign(e.name);
                } else {
                    platform::append_name_text(child.path, e.name);
                }
                child.path_joined = true;
                if (auto opened = listing.push_child(e.name); !opened) {
                    ctx.errors += 1;
                    child.error = opened.error();
                    detail::add_child(f.node, std::move(child));
                    continue;
                }
                WalkFrame entered{std::move(child)};
                trail.enter(entered, e.name, entered.node.path, valid);
                ctx.status->offer_folder(trail.path);
                frames.push_back(std::move(entered));
                continue;
            }
        }

        // The top directory is finished: its listing ended or a stop was seen.
        DirNode done = std::move(f.node);
        if (!stopped && done.children.size() >= 2) {
            std::stable_sort(done.children.begin(), done.children.end(),
                             [](const DirNode& a, const DirNode& b) { return a.size > b.size; });
        }
        listing.pop();
        frames.pop_back();
        if (frames.empty()) return done;
        trail.back_to(frames.back());
        detail::add_child(frames.back().node, std::move(done));
    }
}

}  // namespace tw::scan
