/*
 * Walks a tree depth-first on the calling thread, using an explicit stack of Frame records instead
 * of recursion. It builds one DirNode per folder and feeds each file into the same context totals
 * the walker fills. Each folder is listed whole as soon as it is opened, so its handle can be
 * closed afterwards. close_shallow keeps at most kOpenLimit handles by closing the shallowest
 * first, and open_frame reopens a closed frame by descending from the nearest open ancestor or
 * from the root path. When a frame's listing runs out, its node is sorted and added to the parent
 * frame's node, and the root's node is returned.
 */
#include "scan/reference_walk.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/dir_stack.hpp"
#include "platform/paths.hpp"
#include "scan/walk_detail.hpp"

namespace tw::scan {
namespace {

using detail::EntryPaths;

// A folder's listing taken whole, so that only a few folders need to stay
// open however deep the tree.
struct Listed {
    // Kept with each entry so that a failed read is counted as an error when the main loop reaches
    // it, not while listing.
    platform::NextStatus status = platform::NextStatus::entry;
    platform::DirEntry entry;
    // Filled only for a real entry; empty when the read failed.
    std::string name;
};

// At most this many folders are open at once; the others are reached again
// from the nearest open ancestor.
constexpr size_t kOpenLimit = 16;

// One folder on the walk's stack: the node being filled, the paths and name needed to reopen it,
// its handle, its listing and a cursor into it.
struct Frame {
    DirNode node;
    std::string path;
    std::string raw_path;  // only when the display path lost bytes
    // The folder's name as listed, which open_frame uses to reopen it from its parent.
    std::string raw_name;
    // Device, inode and owner from the listing, passed to open_child_dir both when the folder is
    // first opened and on every reopen.
    platform::ListedDir id;
    // Empty once close_shallow has closed it; open_frame fills it again.
    std::optional<platform::OpenDir> dir;
    std::vector<Listed> entries;
    // Index into entries of the next one the main loop takes; the frame is finished when it equals
    // entries.size().
    size_t next = 0;
};

// Reads one DirReader until it reports end; failed reads are kept as entries rather than ending
// the listing, so the caller can count them.
std::vector<Listed> list_whole(const platform::OpenDir& dir) {
    std::vector<Listed> out;
    platform::DirReader reader;
    reader.start(dir);
    platform::DirEntry e;
    for (;;) {
        const platform::NextStatus status = reader.next(e);
        if (status == platform::NextStatus::end) return out;
        out.push_back(
            Listed{status, e, status == platform::NextStatus::entry ? std::string(e.name) : std::string()});
    }
}

// The open folder of frame `at`, reopened from the nearest open ancestor
// (or the root's path) when it was closed.
Result<const platform::OpenDir*> open_frame(const std::string& root, std::vector<Frame>& frames, size_t at) {
    if (frames[at].dir) return &*frames[at].dir;
    // Moves back to the first frame of the closed run that ends at `at`, stopping where the frame
    // above is open or at frame 0.
    size_t from = at;
    while (from > 0 && !frames[from - 1].dir) --from;
    std::optional<platform::OpenDir> held;
    // No open ancestor: reopen the root by its path and continue from frame 1, since frame 0 is
    // the root itself; with at == 0 the loop below does nothing.
    if (from == 0) {
        auto opened = platform::open_dir(root);
        if (!opened) return std::move(opened).take_error();
        held = std::move(*opened);
        from = 1;
    }
    for (size_t i = from; i <= at; ++i) {
        // Only frame `at` keeps its handle; each folder in between is opened from the one before
        // and then dropped.
        const platform::OpenDir& parent = held ? *held : *frames[i - 1].dir;
        auto next = platform::open_child_dir(parent, frames[i].raw_name, frames[i].id, true);
        if (!next) return std::move(next).take_error();
        held = std::move(*next);
    }
    frames[at].dir = std::move(held);
    return &*frames[at].dir;
}

// Counts open handles, then closes from the root downwards until at most kOpenLimit remain, so the
// deepest frames, from which the next children are opened, stay open.
void close_shallow(std::vector<Frame>& frames) {
    size_t open = 0;
    for (const Frame& f : frames) open += f.dir ? 1 : 0;
    for (Frame& f : frames) {
        if (open <= kOpenLimit) return;
        if (f.dir) {
            f.dir.reset();
            --open;
        }
    }
}

void count_file(ScanContext& ctx, Frame& f, const platform::DirEntry& e, std::string_view name) {
    result::count_file(f.node, result::FileFacts{e.size, e.disk, e.mtime_ms});
    if constexpr (detail::kTypeTotals) ctx.types.add(name, e.size, e.disk);
    ctx.files += 1;
    ctx.counter->fetch_add(1, std::memory_order_relaxed);
    EntryPaths p = detail::entry_paths(f.path, f.raw_path, name, platform::is_text_name(name));
    // A file with several hard links becomes a candidate only the first time its device and inode
    // are seen, so one file's names are not offered as duplicates of each other.
    const bool candidate = e.size >= ctx.threshold &&
                           (e.nlink <= 1 || ctx.linked_candidates.insert(FileId{e.dev, e.ino}).second);
    // Runs before the candidate is built, because that moves p.path and p.raw_path out.
    offer_largest(ctx, e.size, [&] { return FileEntry{p.path, p.name, e.size, e.mtime_ms, e.disk}; });
    if (candidate)
        ctx.candidates[e.size].push_back(
            Candidate{std::move(p.path), std::move(p.raw_path), FileId{e.dev, e.ino}});
}

}  // namespace

DirNode reference_walk(const std::string& path, ScanContext& ctx) {
    // The root counts as a folder even when it cannot be opened; it is then returned alone,
    // carrying the error.
    ctx.dirs += 1;
    DirNode root;
    root.path = path;
    root.name = platform::last_component(path);
    auto opened = platform::open_dir(path);
    if (!opened) {
        ctx.errors += 1;
        root.error = opened.error();
        return root;
    }
    std::vector<Frame> frames;
    // The root frame uses the given path as its display path, with no raw path or name; its
    // listing is read before the handle is moved in.
    frames.push_back(Frame{std::move(root), path, {}, {}, {}, std::nullopt, list_whole(*opened), 0});
    frames.back().dir = std::move(*opened);
    for (;;) {
        Frame& f = frames.back();
        // Listing used up: sort the finished node's children and add it to the parent frame, or
        // return it if it was the root.
        if (f.next == f.entries.size()) {
            DirNode done = std::move(f.node);
            result::sort_children(done.children);
            frames.pop_back();
            if (frames.empty()) return done;
            detail::add_child(frames.back().node, std::move(done));
            continue;
        }
        // Taken out of the listing: the frames may move as the walk descends.
        const Listed l = std::move(f.entries[f.next++]);
        const platform::DirEntry& e = l.entry;
        if (l.status == platform::NextStatus::failed) {
            ctx.errors += 1;
        } else if (e.kind == platform::EntryKind::skipped || detail::in_skip_list(ctx, l.name)) {
            // passed over, not counted
        } else if (e.kind == platform::EntryKind::file) {
            count_file(ctx, f, e, l.name);
        } else {
            ctx.dirs += 1;
            // A name that is not valid text gets no display name; entry_paths then also keeps the
            // raw bytes for reopening.
            const bool valid = platform::is_text_name(l.name);
            EntryPaths p = detail::entry_paths(f.path, f.raw_path, l.name, valid);
            DirNode child;
            child.path = p.name;
            child.path_joined = true;
            if (valid) child.name = p.name;
            const platform::ListedDir id{e.dev, e.ino, e.uid};
            const size_t at = frames.size() - 1;
            // After the walk returns from a deep branch, close_shallow may have closed the current
            // folder, so it is reopened here; a failure there becomes this child's error.
            auto parent = open_frame(path, frames, at);
            Result<platform::OpenDir> dir = parent
                                                ? platform::open_child_dir(**parent, l.name, id, false)
                                                : Result<platform::OpenDir>(std::move(parent).take_error());
            // A folder that cannot be opened stays in the tree as an empty child that carries the
            // error, and it is not entered.
            if (!dir) {
                ctx.errors += 1;
                child.error = dir.error();
                detail::add_child(frames[at].node, std::move(child));
                continue;
            }
            // Listed whole before the push, so its handle can later be closed without losing
            // entries.
            std::vector<Listed> entries = list_whole(*dir);
            frames.push_back(Frame{std::move(child), std::move(p.path), std::move(p.raw_path), l.name, id,
                                   std::move(*dir), std::move(entries), 0});
            // Called after the push, so the new frame is counted and, being deepest, stays open.
            close_shallow(frames);
        }
    }
}

}  // namespace tw::scan
