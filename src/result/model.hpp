// The result model's rules, written once for every scanner and importer:
// how a file counts into its folder, how a finished folder's totals come
// from its children, the order of children, and what a scan adds up beside
// the tree (counts, totals per type, the largest files).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "result/file_types.hpp"
#include "result/records.hpp"

namespace tw::result {

// The error text of a folder whose walk was stopped before it ended.
inline constexpr const char* kStopped = "已停止";
// The synthetic root of a scan of several roots: its path and its name.
inline constexpr const char* kMultiRoot = "<multi-root>";
inline constexpr const char* kMultiRootName = "多路径汇总";
// The error text of a root that does not exist.
inline constexpr const char* kRootMissing = "路径不存在";

// What a file adds to the folder that holds it.
struct FileFacts {
    uint64_t size = 0;
    uint64_t disk = 0;
    uint64_t modified = 0;
};

inline void count_file(DirNode& folder, const FileFacts& f) {
    folder.size += f.size;
    folder.disk += f.disk;
    folder.files += 1;
    folder.modified = std::max(folder.modified, f.modified);
}

// A finished child's totals added to its parent's.
inline void add_totals(DirNode& parent, const DirNode& child) {
    parent.size += child.size;
    parent.disk += child.disk;
    parent.files += child.files;
    parent.dirs += child.dirs + 1;
    parent.modified = std::max(parent.modified, child.modified);
}

inline void add_child(DirNode& parent, DirNode&& child) {
    add_totals(parent, child);
    parent.children.push_back(std::move(child));
}

// A finished folder's children: largest first, equal sizes in the order
// they were met.
void sort_children(std::vector<DirNode>& children);

// The largest files met so far, each with its place in the order the scan
// met them: the list keeps, among equal sizes, the files met first.
class LargestFiles {
public:
    explicit LargestFiles(uint64_t limit = 0) : limit_(limit) {}

    // Offers the next file met; builds its entry only when it is kept.
    template <class MakeEntry>
    void offer(uint64_t size, MakeEntry&& make_entry) {
        const uint64_t seq = next_seq_++;
        if (limit_ == 0) return;
        // A full list keeps its entries against equal sizes met later.
        if (heap_.size() >= limit_ && size <= heap_.front().entry.size) return;
        push(Ranked{make_entry(), seq});
    }
    // The list in its final order: size descending, order met among equal
    // sizes. Leaves the list empty.
    std::vector<FileEntry> take();

private:
    struct Ranked {
        FileEntry entry;
        uint64_t seq = 0;
    };
    void push(Ranked file);

    uint64_t limit_ = 0;
    uint64_t next_seq_ = 0;
    // A heap whose front is the entry that would leave first (smallest,
    // then latest met).
    std::vector<Ranked> heap_;
};

// Where a scanner or importer hands every entry it meets, folders and
// files, beside the tree it builds: one place that keeps them all (the
// index of a result). Folders are named by the number `folder` answered
// for them; a root has kNoFolder as its parent and its full path as `path`.
inline constexpr uint32_t kNoFolder = 0xFFFFFFFFu;
struct EntrySink {
    std::function<uint32_t(uint32_t parent, std::string_view name, std::string_view path)> folder;
    std::function<void(uint32_t parent, std::string_view name, const FileFacts& facts)> file;
    std::function<void(uint32_t folder, std::string_view error)> folder_error;
};

// What a scanner or importer adds up beside the tree; the result's counts,
// types and largest files come from here.
struct Tally {
    explicit Tally(uint64_t top_n = 0) : largest(top_n) {}

    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t errors = 0;
    TypeTally types;
    LargestFiles largest;
};

}  // namespace tw::result
