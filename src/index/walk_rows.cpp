/*
 * Gathers the rows and names found by walking folders and lays them out as one index. During the
 * walk, each WalkRows keeps rows in segments and names in name segments. A folder's rows form one
 * block: open_block starts it, add fills it, and close_block and block_names read it back. Layout
 * then totals every WalkRows, reserves the index once, and records each block through place, which
 * gives back the row where the block will land. finish copies every block and its names into place
 * across threads and links each folder's row to its record, so the spans given to place must stay
 * valid until then.
 */
#include "index/walk_rows.hpp"

#include <algorithm>
#include <cstring>

#include "index/limits.hpp"
#include "index/shares.hpp"
#include "platform/memory.hpp"

namespace tw::index {

// ---- WalkRows

namespace {

// The open block (from `open_at` in the last segment) moves to a fresh
// segment of `capacity`: blocks never straddle two segments.
template <class Segment>
void start_segment(std::vector<Segment>& segments, size_t& open_at, size_t capacity) {
    Segment fresh;
    fresh.reserve(capacity);
    if (!segments.empty()) {
        Segment& from = segments.back();
        // Only the open block's rows are moved out and cut from the old segment, so closed blocks
        // stay where they are and spans already handed out stay valid. A vector keeps its buffer
        // when it is moved into segments.
        fresh.insert(fresh.end(), from.begin() + static_cast<std::ptrdiff_t>(open_at), from.end());
        from.resize(open_at);
    }
    segments.push_back(std::move(fresh));
    open_at = 0;
}

// Rounds up: two and a half chunks' worth of bytes give 3 chunks.
size_t fault_in_chunks(size_t bytes) { return (bytes + kFaultInChunkBytes - 1) / kFaultInChunkBytes; }

}  // namespace

void WalkRows::open_block() {
    // Positions are within the last segment; a later grow moves the open block and resets them to
    // 0.
    open_at_ = segments_.empty() ? 0 : segments_.back().size();
    names_open_at_ = name_segments_.empty() ? 0 : name_segments_.back().size();
    blocks_ += 1;
}

BlockNames WalkRows::block_names() const {
    if (name_segments_.empty()) return {};
    const NameSegment& s = name_segments_.back();
    // Each row's name_at counts from this start, so one block's names are contiguous and can be
    // copied in one piece.
    return BlockNames{s.data() + names_open_at_, static_cast<uint32_t>(s.size() - names_open_at_)};
}

void WalkRows::grow() {
    // Room for the open block and more.
    const size_t last = segments_.empty() ? 0 : segments_.back().capacity();
    // The new capacity holds at least twice the open block, so moving it leaves room to add.
    // Otherwise capacity doubles up to kMaxWalkSegmentRows. For example, an open block of 300 rows
    // in a full segment of 1000 gives max(least, 600, min(2000, cap)).
    const size_t open = segments_.empty() ? 0 : segments_.back().size() - open_at_;
    const size_t least = segments_.empty() ? kWalkSegmentRows : kWalkLargeSegmentRows;
    start_segment(segments_, open_at_, std::max({least, open * 2, std::min(last * 2, kMaxWalkSegmentRows)}));
}

void WalkRows::grow_names(size_t more) {
    const size_t last = name_segments_.empty() ? 0 : name_segments_.back().capacity();
    const size_t open = name_segments_.empty() ? 0 : name_segments_.back().size() - names_open_at_;
    const size_t least = last < kWalkNameBytes ? kWalkNameBytes : kWalkLargeNameBytes;
    // (open + more) * 2 leaves room for the moved names plus the name add is about to append.
    start_segment(name_segments_, names_open_at_, std::max(least, (open + more) * 2));
}

bool WalkRows::add(std::string_view name, uint32_t place, uint32_t subfolder,
                   const result::FileFacts& facts) {
    name = name.substr(0, kMaxNameLength);
    // These limits hold across the whole walk; once either is hit, too_big_ stays set and Layout
    // refuses to build.
    if (rows_ >= kMaxEntries || name_bytes_ + name.size() > kMaxNameBytes) {
        too_big_ = true;
        return false;
    }
    // Growing only when full means emplace_back and append below never reallocate, so spans from
    // earlier blocks stay valid.
    if (segments_.empty() || segments_.back().size() == segments_.back().capacity()) grow();
    if (name_segments_.empty() ||
        name_segments_.back().size() + name.size() > name_segments_.back().capacity())
        grow_names(name.size());
    NameSegment& names = name_segments_.back();
    Row& r = segments_.back().emplace_back();
    r.size = facts.size;
    r.disk = facts.disk;
    r.modified = facts.modified;
    // Offset within this block's names; finish shifts it to a place in the whole index.
    r.name_at = static_cast<uint32_t>(names.size() - names_open_at_);
    r.name_length = static_cast<uint16_t>(name.size());
    // These walk-time values are replaced in finish.
    r.parent = place;
    r.folder = subfolder;
    names.append(name);
    name_bytes_ += name.size();
    rows_ += 1;
    return true;
}

std::span<Row> WalkRows::close_block() {
    if (segments_.empty()) return {};
    Segment& s = segments_.back();
    return std::span<Row>(s.data() + open_at_, s.size() - open_at_);
}

void sort_rows(std::span<Row> block) {
    std::sort(block.begin(), block.end(), [](const Row& a, const Row& b) {
        // Largest first; ties go by parent, smaller first.
        return a.size != b.size ? a.size > b.size : a.parent < b.parent;
    });
}

// ---- Layout

Layout::Layout(const std::vector<WalkRows>& spaces, std::string_view root_name, std::string_view root_path) {
    // One row for the root, which is in no WalkRows.
    uint64_t rows = 1;
    uint64_t names = root_name.size();
    uint64_t blocks = 0;
    for (const WalkRows& s : spaces) {
        rows += s.rows();
        blocks += s.blocks();
        names += s.name_bytes();
        too_big_ = too_big_ || s.too_big();
    }
    if (too_big_ || rows > kMaxEntries || names > kMaxNameBytes) {
        too_big_ = true;
        return;
    }
    // Both are written once, in full: large pages spare most of the faults.
    x_.rows.reserve(rows);
    platform::prefer_large_pages(x_.rows.data(), rows * sizeof(Row));
    x_.names.reserve(names);
    platform::prefer_large_pages(x_.names.data(), names);
    placed_.reserve(std::min(blocks, rows));
    x_.folders.reserve(std::min(blocks, rows));
    Row root;
    root_name = root_name.substr(0, kMaxNameLength);
    root.name_length = static_cast<uint16_t>(root_name.size());
    root.flags = kOwnPath;
    x_.names.append(root_name);
    names_ = root_name.size();
    x_.rows.push_back(root);
    x_.own_paths.emplace_back(0, std::string(root_path));
    // With fewer than two shares, no helper thread faults pages in ahead.
    if (share_count(rows, rows, kLayoutShares) < 2) return;
    // Only storage past what is written (the root's row, the root's name
    // and its terminator) is touched: no object lives there yet.
    fresh_[0] = {reinterpret_cast<char*>(x_.rows.data() + 1), (x_.rows.capacity() - 1) * sizeof(Row)};
    // The +1 skips the terminator the string keeps after its last byte.
    fresh_[1] = {x_.names.data() + x_.names.size() + 1, x_.names.capacity() - x_.names.size()};
    fresh_chunks_ = fault_in_chunks(fresh_[0].bytes) + fault_in_chunks(fresh_[1].bytes);
    faulting_ = std::jthread([this] { fault_in_fresh_pages(); });
}

void Layout::fault_in_fresh_pages() {
    const size_t row_chunks = fault_in_chunks(fresh_[0].bytes);
    // The helper thread and finish both run this loop, each taking the next chunk number. This
    // lets finish help the prefault complete instead of only waiting. Chunk numbers below
    // row_chunks fall in the rows, the rest in the names.
    for (size_t c = next_fresh_chunk_++; c < fresh_chunks_; c = next_fresh_chunk_++) {
        const FreshPages& f = c < row_chunks ? fresh_[0] : fresh_[1];
        const size_t at = (c < row_chunks ? c : c - row_chunks) * kFaultInChunkBytes;
        platform::fault_in(f.from + at, std::min(kFaultInChunkBytes, f.bytes - at));
    }
}

void Layout::set_root(const result::FileFacts& totals) {
    if (too_big_) return;
    Row& r = x_.rows[0];
    r.size = totals.size;
    r.disk = totals.disk;
    r.modified = totals.modified;
}

uint32_t Layout::place(uint32_t row, std::span<const Row> block, BlockNames names, uint64_t items,
                       const std::string* error) {
    if (too_big_) return 0;
    Folder f;
    // rows_ counts rows placed so far, so this block will start here in the final rows.
    f.first = static_cast<uint32_t>(rows_);
    f.count = static_cast<uint32_t>(block.size());
    // Capped at kMaxEntries so the count fits 32 bits.
    f.items = static_cast<uint32_t>(std::min<uint64_t>(items, kMaxEntries));
    if (error) {
        f.error = static_cast<uint32_t>(x_.errors.size());
        x_.errors.push_back(*error);
    }
    x_.folders.push_back(f);
    // placed_ and folders grow together, so folder k's block is placed_[k].
    placed_.push_back(Placed{block, row, names, static_cast<uint32_t>(names_)});
    rows_ += block.size();
    names_ += names.size;
    return f.first;
}

Result<Index> Layout::finish() {
    if (too_big_) return fail("结果过大，无法建立索引");
    if (faulting_.joinable()) {
        fault_in_fresh_pages();
        faulting_.join();
    }
    // Sized to the rows and names actually placed before the shares write into them.
    x_.rows.resize(rows_);
    x_.names.resize(names_);
    // Each folder's block and names to their places; then each folder's row
    // is told its record, once no thread writes rows any more.
    in_shares(placed_.size(), rows_, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const Placed& p = placed_[k];
            if (p.names.size > 0) std::memcpy(x_.names.data() + p.names_at, p.names.data, p.names.size);
            Row* out = x_.rows.data() + x_.folders[k].first;
            for (Row r : p.block) {
                // The folder's row becomes the parent, and folder is cleared to kNone until the
                // second pass.
                r.parent = p.row;
                r.folder = kNone;
                r.name_at += p.names_at;
                *out++ = r;
            }
        }
    });
    // A separate pass is needed because a folder's row may lie in a block another share writes in
    // the first pass. That write would set its folder back to kNone.
    in_shares(placed_.size(), rows_, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) x_.rows[placed_[k].row].folder = static_cast<uint32_t>(k);
    });
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<Placed>().swap(placed_);
    x_.folders.shrink_to_fit();
    x_.errors.shrink_to_fit();
    return std::move(x_);
}

}  // namespace tw::index
