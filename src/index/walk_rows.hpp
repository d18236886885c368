// The index written while a walk goes on. Each walker thread lists folders
// into a row space of its own: a folder's entries side by side, in a block
// whose place never moves. When a folder is finished (its subfolders' totals
// are known) its block is sorted where it lies; once the walk ends, the
// blocks are laid out from the root down in one pass that copies each block
// whole, so that the index looks exactly as if a Builder had made it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "index/index.hpp"
#include "platform/memory.hpp"

namespace tw::index {

// A block's names, side by side (a thread lists one folder at a time), in
// the space it was written in.
struct BlockNames {
    const char* data = nullptr;
    uint32_t size = 0;
};

// While a block is open and until its folder is laid out, a row's `parent`
// holds the entry's place in the folder's listing, a subfolder's `folder`
// the subfolder's number among the folder's subfolders, and `name_at` the
// name's place in the block's names.
class WalkRows {
public:
    void open_block();
    // An entry of the open block; false when the index grew beyond its
    // bounds (it is then refused when laid out).
    bool add(std::string_view name, uint32_t place, uint32_t subfolder, const result::FileFacts& facts);
    std::span<Row> close_block();
    // The names of the block last opened.
    BlockNames block_names() const;

    bool too_big() const { return too_big_; }
    uint64_t rows() const { return rows_; }
    uint64_t blocks() const { return blocks_; }
    uint64_t name_bytes() const { return name_bytes_; }

private:
    void grow();
    void grow_names(size_t more);

    // Each filled up to its capacity and never beyond, so that its rows
    // never move; only the rows written are ever touched.
    using Segment = std::vector<Row, platform::LargeBufferAllocator<Row>>;
    std::vector<Segment> segments_;
    size_t open_at_ = 0;
    size_t names_open_at_ = 0;
    uint64_t rows_ = 0;
    uint64_t blocks_ = 0;
    // The same for names, so that no name is copied and no page touched
    // twice as they grow.
    using NameSegment = std::basic_string<char, std::char_traits<char>, platform::LargeBufferAllocator<char>>;
    std::vector<NameSegment> name_segments_;
    uint64_t name_bytes_ = 0;
    bool too_big_ = false;
};

// A finished folder's block in its final order: largest first, equal sizes
// in listing order. `subfolder_at(n, position)` is told where the n-th
// subfolder ended up.
template <class Told>
void sort_block(std::span<Row> block, Told&& subfolder_at);
void sort_rows(std::span<Row> block);

// A stopped folder's block without the subfolders no thread reached;
// answers the block that is left.
template <class Reached>
std::span<Row> drop_unreached(std::span<Row> block, Reached&& reached) {
    size_t kept = 0;
    for (Row& r : block)
        if (r.folder == kNone || reached(r.folder)) block[kept++] = r;
    return block.first(kept);
}

template <class Told>
void sort_block(std::span<Row> block, Told&& subfolder_at) {
    sort_rows(block);
    for (size_t i = 0; i < block.size(); ++i)
        if (block[i].folder != kNone) subfolder_at(block[i].folder, static_cast<uint32_t>(i));
}

// Lays the blocks out from the root down. The root comes first; then each
// folder, in the order the caller takes them (folders nearer the root
// first), is given its block, right after the blocks given before. Each
// block's names follow the names of the blocks before it, so that reading
// the rows in order reads the names in order. The blocks are copied when
// all are placed, on several threads.
//
// The first write to fresh memory can cost more than the copy (on some
// machines each page is zeroed and mapped by a hypervisor as well), so the
// pages of the rows and names are written to once, while the blocks are
// placed, by a helper thread, then by finish's own thread as well.
class Layout {
public:
    Layout(const std::vector<WalkRows>& spaces, std::string_view root_name, std::string_view root_path);
    // The root's totals and how many entries lie below it.
    void set_root(const result::FileFacts& totals);
    // Places the block of the folder at `row`; answers its first row. The
    // spaces must not change until finish.
    uint32_t place(uint32_t row, std::span<const Row> block, BlockNames names, uint64_t items,
                   const std::string* error);
    Result<Index> finish();

private:
    struct Placed {
        std::span<const Row> block;
        uint32_t row = 0;
        BlockNames names;
        uint32_t names_at = 0;  // in the index's names
    };

    struct FreshPages {
        char* from = nullptr;
        size_t bytes = 0;
    };
    void fault_in_fresh_pages();

    Index x_;
    std::vector<Placed> placed_;
    uint64_t rows_ = 1;  // the root's and those of the blocks placed
    uint64_t names_ = 0;
    bool too_big_ = false;
    // The rows' and names' memory past what the root's take, taken in
    // chunks by whichever thread comes first.
    std::array<FreshPages, 2> fresh_{};
    size_t fresh_chunks_ = 0;
    std::atomic<size_t> next_fresh_chunk_{0};
    std::jthread faulting_;  // last: joined before the rest goes
};

}  // namespace tw::index
