// The parallel walker. A pool of threads takes folders from a shared stack;
// each folder is listed whole by the thread that takes it, into its own
// node, with its files in listing order. A folder is finished when its
// listing and all its subfolders are: the thread that finishes the last
// piece adds up its totals and sorts its children, then looks at the parent.
// Whatever depends on the order in which the walk meets files (the largest
// files among equal sizes, the candidates of one size, which of several
// hard links counts) is decided by each entry's place in the tree — its
// folder and its position in that folder's listing — never by timing.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "index/walk_rows.hpp"
#include "platform/dir_stack.hpp"
#include "platform/paths.hpp"
#include "scan/walk.hpp"
#include "scan/walk_detail.hpp"

namespace tw::scan {
namespace {

using detail::EntryPaths;

// Files counted before the shared counter hears of them.
constexpr uint64_t kCounterBatch = 4096;

struct FoundCandidate {
    uint32_t index = 0;  // the entry's place in its folder's listing
    bool linked = false;
    uint64_t size = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    Candidate candidate;
};

// The walk's state of one folder, beside its DirNode.
struct WalkDir {
    // Valid until the parent sorts its children, which happens only once
    // this folder is finished.
    DirNode* node = nullptr;
    WalkDir* parent = nullptr;
    std::unique_ptr<WalkDir[]> children;  // subfolders, in listing order
    uint32_t child_count = 0;
    uint32_t index = 0;  // this folder's place in the parent's listing
    uint32_t depth = 0;
    uint32_t uid = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    // The own listing plus the subfolders not yet finished.
    std::atomic<uint32_t> pending{1};
    // A thread began to walk it (set before the threads are joined, read
    // after).
    bool reached = false;
    // The full paths, held only until the folder is listed: the display
    // path, and the raw one only when the display path lost bytes.
    std::string path;
    std::string raw_path;
    std::string raw_leaf;  // the name's bytes, only when not UTF-8
    std::vector<FoundCandidate> candidates;
    // Kept only when the walk keeps an index: the read error, the block of
    // the folder's entries (in the row space of the thread that listed it),
    // this folder's place in its parent's block once that is sorted, and
    // the entries below it.
    std::string entry_error;
    std::span<index::Row> block;
    index::BlockNames block_names;
    uint32_t at = 0;
    uint64_t items = 0;

    bool finished() const { return pending.load(std::memory_order_acquire) == 0; }
    std::string_view raw_name() const { return raw_leaf.empty() ? std::string_view(node->name) : raw_leaf; }
};

// Whether the entry at `ia` of folder `a` comes before the entry at `ib` of
// folder `b` in the depth-first walk.
bool met_before(const WalkDir* a, uint32_t ia, const WalkDir* b, uint32_t ib) {
    while (a->depth > b->depth) {
        ia = a->index;
        a = a->parent;
    }
    while (b->depth > a->depth) {
        ib = b->index;
        b = b->parent;
    }
    while (a != b) {
        ia = a->index;
        a = a->parent;
        ib = b->index;
        b = b->parent;
    }
    return ia < ib;
}

struct RankedAt {
    FileEntry entry;
    const WalkDir* dir = nullptr;
    uint32_t index = 0;
};

// true when `a` would leave the largest-files list before `b`.
bool leaves_before(uint64_t a_size, const WalkDir* a_dir, uint32_t a_index, const RankedAt& b) {
    if (a_size != b.entry.size) return a_size < b.entry.size;
    return met_before(b.dir, b.index, a_dir, a_index);
}

struct StaysLonger {
    bool operator()(const RankedAt& a, const RankedAt& b) const {
        return leaves_before(b.entry.size, b.dir, b.index, a);
    }
};

// A folder held open for its subfolders; the last of them to open lets go.
struct RetainedDir {
    platform::OpenDir dir;
    const WalkDir* owner = nullptr;
    std::atomic<size_t>* count = nullptr;

    RetainedDir(platform::OpenDir d, const WalkDir* o, std::atomic<size_t>* c)
        : dir(std::move(d)), owner(o), count(c) {}
    ~RetainedDir() { count->fetch_sub(1, std::memory_order_relaxed); }
    RetainedDir(const RetainedDir&) = delete;
    RetainedDir& operator=(const RetainedDir&) = delete;
};

struct Task {
    WalkDir* dir = nullptr;
    // An open ancestor to reach `dir` from; none: from the root's path.
    std::shared_ptr<RetainedDir> base;
    std::optional<platform::OpenDir> opened;
};

struct Pool {
    Pool(const ScanContext& c, const std::string& path, WalkDir& r, size_t limit)
        : ctx(c), root_path(path), root(r), retained_limit(limit) {
        if (!c.exclusions.empty()) exclusions = ExclusionCheck(c.exclusions, path, absolute_walk_root(path));
    }

    const ScanContext& ctx;
    const std::string& root_path;
    WalkDir& root;
    const size_t retained_limit;
    ExclusionCheck exclusions;
    std::atomic<size_t> retained{0};
    // The folders waiting for a thread, and the threads waiting for one.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Task> tasks;
    unsigned idle = 0;
    bool over = false;  // the root is finished, or a stop was seen
};

struct Subfolder {
    std::string name;  // raw bytes
    bool valid = true;
    uint32_t index = 0;
    uint32_t uid = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
};

struct Worker {
    std::vector<RankedAt> largest;
    index::WalkRows* rows = nullptr;  // when the walk keeps an index
    std::string name_scratch;
    result::TypeTally types;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t errors = 0;
    uint64_t excluded = 0;
    uint64_t unflushed = 0;
    platform::DirReader reader;
    std::vector<Subfolder> subfolders;
    std::vector<const WalkDir*> chain;  // open_walk_dir's steps
    bool any_candidates = false;
};

void flush_count(const ScanContext& ctx, Worker& w) {
    if (w.unflushed == 0) return;
    ctx.counter->fetch_add(w.unflushed, std::memory_order_relaxed);
    w.unflushed = 0;
}

void offer_largest_at(const ScanContext& ctx, Worker& w, const WalkDir& d, uint32_t index,
                      const platform::DirEntry& e, EntryPaths& paths, bool keep_path) {
    const uint64_t limit = ctx.options.top_n;
    w.largest.push_back(RankedAt{FileEntry{keep_path ? paths.path : std::move(paths.path),
                                           std::move(paths.name), e.size, e.mtime_ms, e.disk},
                                 &d, index});
    std::push_heap(w.largest.begin(), w.largest.end(), StaysLonger{});
    if (w.largest.size() > limit) {
        std::pop_heap(w.largest.begin(), w.largest.end(), StaysLonger{});
        w.largest.pop_back();
    }
}

bool would_rank(const ScanContext& ctx, const Worker& w, const WalkDir& d, uint32_t index, uint64_t size) {
    const uint64_t limit = ctx.options.top_n;
    if (limit == 0) return false;
    if (w.largest.size() < limit) return true;
    return !leaves_before(size, &d, index, w.largest.front());
}

void keep_file(Worker& w, const platform::DirEntry& e, uint32_t index) {
    std::string_view name = e.name;
    if (!platform::is_text_name(name)) {
        w.name_scratch.clear();
        platform::append_name_text(w.name_scratch, name);
        name = w.name_scratch;
    }
    w.rows->add(name, index, index::kNone, result::FileFacts{e.size, e.disk, e.mtime_ms});
}

void count_file(const ScanContext& ctx, Worker& w, WalkDir& d, const platform::DirEntry& e, uint32_t index) {
    result::count_file(*d.node, result::FileFacts{e.size, e.disk, e.mtime_ms});
    if constexpr (detail::kTypeTotals) w.types.add(e.name, e.size, e.disk);
    w.files += 1;
    if (w.rows) keep_file(w, e, index);
    if (++w.unflushed >= kCounterBatch) {
        flush_count(ctx, w);
        ctx.status->offer_folder(d.path);
    }

    const bool candidate = e.size >= ctx.threshold;
    const bool ranked = would_rank(ctx, w, d, index, e.size);
    if (!candidate && !ranked) return;
    EntryPaths p = detail::entry_paths(d.path, d.raw_path, e.name, platform::is_text_name(e.name));
    if (ranked) offer_largest_at(ctx, w, d, index, e, p, candidate);
    if (!candidate) return;
    w.any_candidates = true;
    d.candidates.push_back(
        FoundCandidate{index, e.nlink > 1, e.size, e.dev, e.ino,
                       Candidate{std::move(p.path), std::move(p.raw_path), FileId{e.dev, e.ino}}});
}

// The subfolders' totals into their rows, and the block in its final order.
// The subfolders' nodes must not have moved yet.
void settle_block(WalkDir& d) {
    for (index::Row& r : d.block) {
        if (r.folder == index::kNone) continue;
        const DirNode& c = *d.children[r.folder].node;
        r.size = c.size;
        r.disk = c.disk;
        r.modified = c.modified;
    }
    index::sort_block(d.block, [&](uint32_t child, uint32_t at) { d.children[child].at = at; });
}

// Totals from the children, which are all finished, and their final order.
void settle(WalkDir& d) {
    DirNode& node = *d.node;
    for (const DirNode& c : node.children) detail::add_totals(node, c);
    d.items = node.files + node.dirs;
    if (!d.block.empty()) settle_block(d);
    result::sort_children(node.children);
}

// One piece of `d` is done; finishes it, and its ancestors, when it was the last.
void finish_piece(Pool& pool, WalkDir& d) {
    WalkDir* cur = &d;
    if (cur->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (;;) {
        settle(*cur);
        WalkDir* parent = cur->parent;
        if (!parent) {
            std::lock_guard lock(pool.mutex);
            pool.over = true;
            pool.wake.notify_all();
            return;
        }
        if (parent->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        cur = parent;
    }
}

// Opens `d` from the retained ancestor `base`, or from the root's path,
// one folder at a time, checking that each is still the one listed.
Result<platform::OpenDir> open_walk_dir(Pool& pool, const WalkDir& d, const RetainedDir* base,
                                        std::vector<const WalkDir*>& chain) {
    chain.clear();
    const WalkDir* stop_at = base ? base->owner : &pool.root;
    for (const WalkDir* w = &d; w != stop_at; w = w->parent) chain.push_back(w);
    platform::OpenDir held;
    const platform::OpenDir* from = base ? &base->dir : nullptr;
    if (!from) {
        auto root = platform::open_dir(pool.root_path);
        if (!root) return std::move(root).take_error();
        held = std::move(*root);
        from = &held;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const WalkDir& step = **it;
        // Folders above `d` were open once already and are checked.
        auto next = platform::open_child_dir(*from, step.raw_name(),
                                             platform::ListedDir{step.dev, step.ino, step.uid}, &step != &d);
        if (!next) return std::move(next).take_error();
        held = std::move(*next);
        from = &held;
    }
    return held;
}

// A listed folder's paths are in its entries': memory follows what is left
// to list.
void forget_paths(WalkDir& d) {
    std::string().swap(d.path);
    std::string().swap(d.raw_path);
}

// Lists one folder. Answers true with `next` set to a subfolder this thread
// goes on with.
bool process(Pool& pool, Worker& w, Task& task, Task& next) {
    const ScanContext& ctx = pool.ctx;
    WalkDir& d = *task.dir;
    DirNode& node = *d.node;
    if (stop_requested(ctx.stop)) return false;
    d.reached = true;

    platform::OpenDir dir;
    if (task.opened) {
        dir = std::move(*task.opened);
    } else {
        auto opened = open_walk_dir(pool, d, task.base.get(), w.chain);
        if (!opened) {
            w.errors += 1;
            node.error = opened.error();
            if (w.rows) d.entry_error = opened.error();
            forget_paths(d);
            task.base.reset();
            finish_piece(pool, d);
            return false;
        }
        dir = std::move(*opened);
    }
    ctx.status->offer_folder(d.path);

    w.reader.start(dir);
    w.subfolders.clear();
    if (w.rows) w.rows->open_block();
    bool stopped = false;
    platform::DirEntry e;
    for (uint32_t index = 0;; ++index) {
        const platform::NextStatus status = w.reader.next(e);
        if (status == platform::NextStatus::end) break;
        if (stop_requested(ctx.stop)) {
            stopped = true;
            break;
        }
        if (status == platform::NextStatus::failed) {
            w.errors += 1;
        } else if (e.kind == platform::EntryKind::skipped || detail::in_skip_list(ctx, e.name)) {
            // passed over, not counted
        } else if (pool.exclusions.active() &&
                   pool.exclusions.excluded(d.path, e.name, e.kind != platform::EntryKind::file)) {
            w.excluded += 1;
        } else if (e.kind == platform::EntryKind::file) {
            count_file(ctx, w, d, e, index);
        } else {
            w.subfolders.push_back(
                Subfolder{std::string(e.name), platform::is_text_name(e.name), index, e.uid, e.dev, e.ino});
        }
    }
    flush_count(ctx, w);

    const auto n = static_cast<uint32_t>(w.subfolders.size());
    w.dirs += n;
    if (n > 0) {
        d.children = std::make_unique<WalkDir[]>(n);
        d.child_count = n;
        node.children.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            Subfolder& s = w.subfolders[i];
            EntryPaths p = detail::entry_paths(d.path, d.raw_path, s.name, s.valid);
            DirNode child;
            child.path = p.name;
            child.path_joined = true;
            if (w.rows) w.rows->add(p.name, s.index, i, {});
            if (s.valid) child.name = std::move(p.name);
            node.children.push_back(std::move(child));
            WalkDir& c = d.children[i];
            c.path = std::move(p.path);
            if (!s.valid) c.raw_leaf = std::move(s.name);
            c.node = &node.children.back();
            c.parent = &d;
            c.index = s.index;
            c.depth = d.depth + 1;
            c.uid = s.uid;
            c.dev = s.dev;
            c.ino = s.ino;
            c.raw_path = std::move(p.raw_path);
        }
    }
    if (w.rows) {
        d.block = w.rows->close_block();
        d.block_names = w.rows->block_names();
    }
    forget_paths(d);
    // A stopped folder stays unfinished, and so do the subfolders it met.
    if (stopped) return false;
    if (n == 0) {
        finish_piece(pool, d);
        return false;
    }

    d.pending.store(n + 1, std::memory_order_relaxed);
    // Subfolders open relative to this folder while few folders are held
    // open; beyond that, from what this folder was reached from.
    std::shared_ptr<RetainedDir> base;
    if (pool.retained.fetch_add(1, std::memory_order_relaxed) < pool.retained_limit) {
        base = std::make_shared<RetainedDir>(std::move(dir), &d, &pool.retained);
    } else {
        pool.retained.fetch_sub(1, std::memory_order_relaxed);
        base = task.base;
    }
    task.base.reset();
    if (n > 1) {
        std::lock_guard lock(pool.mutex);
        // Taken from the back: the first subfolders come first.
        for (uint32_t i = n - 1; i >= 1; --i) pool.tasks.push_back(Task{&d.children[i], base, std::nullopt});
        if (pool.idle > 0) {
            if (n > 2)
                pool.wake.notify_all();
            else
                pool.wake.notify_one();
        }
    }
    next = Task{&d.children[0], std::move(base), std::nullopt};
    finish_piece(pool, d);
    return true;
}

bool take_task(Pool& pool, Task& task) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        if (pool.over) return false;
        if (stop_requested(pool.ctx.stop)) {
            pool.over = true;
            pool.wake.notify_all();
            return false;
        }
        if (!pool.tasks.empty()) {
            task = std::move(pool.tasks.back());
            pool.tasks.pop_back();
            return true;
        }
        ++pool.idle;
        pool.wake.wait(lock);
        --pool.idle;
    }
}

void run_worker(Pool& pool, Worker& w, std::optional<Task> first) {
    Task task;
    bool have = false;
    if (first) {
        task = std::move(*first);
        have = true;
    }
    for (;;) {
        if (!have && !take_task(pool, task)) break;
        Task next;
        have = process(pool, w, task, next);
        task = std::move(next);
    }
    flush_count(pool.ctx, w);
}

// After a stop: every folder not finished is marked stopped and adds up what
// it has, children in listing order. Children before parents. Subfolders
// that no thread reached are left out, as a walk that stopped before them
// never met them; answers how many.
uint64_t settle_stopped(WalkDir& root) {
    if (root.finished()) return 0;
    uint64_t left_out = 0;
    std::vector<std::pair<WalkDir*, bool>> stack{{&root, false}};
    while (!stack.empty()) {
        auto [d, expanded] = stack.back();
        stack.pop_back();
        if (!expanded) {
            stack.emplace_back(d, true);
            for (uint32_t i = 0; i < d->child_count; ++i) {
                WalkDir& c = d->children[i];
                if (c.reached && !c.finished()) stack.emplace_back(&c, false);
            }
            continue;
        }
        DirNode& node = *d->node;
        node.error = detail::kStopped;
        d->entry_error = detail::kStopped;
        const WalkDir* const walked_dir = d;  // a lambda may not name a structured binding
        d->block = index::drop_unreached(
            d->block, [walked_dir](uint32_t child) { return walked_dir->children[child].reached; });
        if (!d->block.empty()) settle_block(*d);
        // An unfinished folder's children are still in listing order, one
        // for each of its WalkDir's children.
        std::vector<DirNode> walked;
        walked.reserve(node.children.size());
        for (uint32_t i = 0; i < d->child_count; ++i) {
            if (d->children[i].reached)
                walked.push_back(std::move(node.children[i]));
            else
                left_out += 1;
        }
        node.children = std::move(walked);
        for (const DirNode& c : node.children) detail::add_totals(node, c);
        d->items = node.files + node.dirs;
    }
    return left_out;
}

// The candidates in walk order into the context, one per hard-linked file.
void gather_candidates(ScanContext& ctx, WalkDir& root) {
    struct Cursor {
        WalkDir* dir;
        uint32_t child = 0;
        size_t candidate = 0;
    };
    std::vector<Cursor> stack{{&root}};
    while (!stack.empty()) {
        Cursor& c = stack.back();
        WalkDir& d = *c.dir;
        const bool more_candidates = c.candidate < d.candidates.size();
        const bool more_children = c.child < d.child_count;
        if (more_candidates &&
            (!more_children || d.candidates[c.candidate].index < d.children[c.child].index)) {
            FoundCandidate& f = d.candidates[c.candidate++];
            if (!f.linked || ctx.linked_candidates.insert(FileId{f.dev, f.ino}).second)
                ctx.candidates[f.size].push_back(std::move(f.candidate));
        } else if (more_children) {
            WalkDir* child = &d.children[c.child++];
            stack.push_back(Cursor{child});
        } else {
            stack.pop_back();
        }
    }
}

// The largest files of this walk into the context's list, after those of
// earlier walks.
void gather_largest(ScanContext& ctx, std::vector<Worker>& workers) {
    std::vector<RankedAt> all;
    for (Worker& w : workers)
        for (RankedAt& r : w.largest) all.push_back(std::move(r));
    std::sort(all.begin(), all.end(), StaysLonger{});
    for (RankedAt& r : all) offer_largest(ctx, r.entry.size, [&] { return std::move(r.entry); });
}

// The index of the walk: each folder's block placed from the root down,
// folders in listing order level by level.
Result<index::Index> lay_out(WalkDir& root, const std::string& root_path,
                             const std::vector<index::WalkRows>& spaces) {
    index::Layout layout(spaces, root.node->name, root_path);
    layout.set_root(result::FileFacts{root.node->size, root.node->disk, root.node->modified});
    std::vector<std::pair<const WalkDir*, uint32_t>> queue{{&root, 0}};
    for (size_t at = 0; at < queue.size(); ++at) {
        const auto [d, row] = queue[at];
        const uint32_t first = layout.place(row, d->block, d->block_names, d->items,
                                            d->entry_error.empty() ? nullptr : &d->entry_error);
        for (uint32_t c = 0; c < d->child_count; ++c)
            if (d->children[c].reached) queue.emplace_back(&d->children[c], first + d->children[c].at);
    }
    return layout.finish();
}

// Deep trees are taken apart without recursing once per level.
void release(WalkDir& root) {
    std::vector<std::pair<std::unique_ptr<WalkDir[]>, uint32_t>> pending;
    pending.emplace_back(std::move(root.children), root.child_count);
    while (!pending.empty()) {
        auto [array, count] = std::move(pending.back());
        pending.pop_back();
        for (uint32_t i = 0; i < count; ++i)
            if (array[i].children) pending.emplace_back(std::move(array[i].children), array[i].child_count);
    }
}

}  // namespace

DirNode walk_dir_parallel(const std::string& path, ScanContext& ctx, unsigned threads, size_t held_open) {
    ctx.dirs += 1;
    DirNode tree;
    tree.path = path;
    tree.name = platform::last_component(path);
    auto opened = platform::open_dir(path);
    if (!opened) {
        ctx.errors += 1;
        tree.error = opened.error();
        if (ctx.keep_entries) ctx.walked_entries.push_back(index::lone_folder(tree.name, path, *tree.error));
        return tree;
    }

    WalkDir root;
    root.reached = true;
    root.node = &tree;
    root.path = path;
    // Entries are opened later by paths joined onto the root's own form.
    if (std::string open_root = platform::walk_root_path(path); open_root != path)
        root.raw_path = std::move(open_root);
    root.dev = opened->dev();
    root.ino = opened->ino();
    Pool pool(ctx, path, root, held_open);
    std::vector<Worker> workers(std::max(1u, threads));
    std::vector<index::WalkRows> spaces(ctx.keep_entries ? workers.size() : 0);
    for (size_t i = 0; i < spaces.size(); ++i) workers[i].rows = &spaces[i];
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(workers.size() - 1);
        for (size_t i = 1; i < workers.size(); ++i)
            helpers.emplace_back([&pool, &w = workers[i]] { run_worker(pool, w, std::nullopt); });
        run_worker(pool, workers[0], Task{&root, nullptr, std::move(*opened)});
    }

    const uint64_t never_walked = settle_stopped(root);
    for (Worker& w : workers) {
        ctx.types.merge(w.types);
        ctx.files += w.files;
        ctx.dirs += w.dirs;
        ctx.errors += w.errors;
        ctx.excluded += w.excluded;
    }
    ctx.dirs -= never_walked;
    gather_largest(ctx, workers);
    if (std::any_of(workers.begin(), workers.end(), [](const Worker& w) { return w.any_candidates; }))
        gather_candidates(ctx, root);
    if (ctx.keep_entries) ctx.walked_entries.push_back(lay_out(root, path, spaces));
    release(root);
    return tree;
}

}  // namespace tw::scan
