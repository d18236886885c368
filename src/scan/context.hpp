// The walk's working state: what the walker gathers while it goes (the
// totals, the largest files met so far, the duplicate candidates) and what
// the duplicate finder takes over from it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shared_values.hpp"
#include "scan/file_types.hpp"
#include "scan/records.hpp"
#include "scan/status.hpp"

namespace tw::scan {

// A file's identity: the same file reached by several paths has one.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

struct FileIdHash {
    size_t operator()(const FileId& id) const noexcept {
        return std::hash<uint64_t>{}(id.ino * 0x9E3779B97F4A7C15ULL ^ id.dev);
    }
};

// A file that may have identical twins. `raw_path` is kept only when the
// display path lost bytes to the UTF-8 conversion, so the file can still be
// opened for hashing.
struct Candidate {
    std::string path;
    std::string raw_path;
    FileId id;

    const std::string& open_path() const { return raw_path.empty() ? path : raw_path; }
};

// One entry of the largest-files list, with its place in the walk order.
struct RankedFile {
    FileEntry entry;
    uint64_t seq = 0;
};

struct ScanContext {
    ScanOptions options;
    uint64_t threshold = 0;  // files this large are duplicate candidates
    std::vector<std::string> skip_list;
    // The largest files met so far, as a heap whose front is the entry that
    // would leave the list first (smallest, then latest met).
    std::vector<RankedFile> largest;
    uint64_t walk_seq = 0;
    std::unordered_map<uint64_t, std::vector<Candidate>> candidates;
    // Hard-linked candidates already met: a second link to the same file is
    // not a second copy of its content.
    std::unordered_set<FileId, FileIdHash> linked_candidates;
    AppCounter counter;
    AppCancel stop;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t errors = 0;
    uint64_t skipped_large = 0;
    uint64_t skipped_remote = 0;
    TypeTally types;
    // Threads that list folders and hash files; 1 walks on the calling
    // thread alone.
    unsigned threads = 1;
    ScanStatusHandle status;
};

// Threads a scan uses: TARNWELL_THREADS when it holds a number from 1 to
// 256, else the default for this machine.
unsigned scan_threads();

// The names a scan never enters or counts, matched exactly.
std::vector<std::string> default_skip_list();

ScanContext make_context(const ScanOptions& options, AppCounter counter, AppCancel stop,
                         ScanStatusHandle status = nullptr);

// Offers a file to the largest-files list; builds the entry only when it
// will be kept.
template <class MakeEntry>
void offer_largest(ScanContext& ctx, uint64_t size, MakeEntry&& make_entry);

// The largest-files list in its final order: size descending, walk order
// among equal sizes.
std::vector<FileEntry> largest_files(ScanContext& ctx);

// ---- implementation of the template ----

inline bool ranks_below(const RankedFile& a, const RankedFile& b) {
    // true when a would leave the list before b
    if (a.entry.size != b.entry.size) return a.entry.size < b.entry.size;
    return a.seq > b.seq;
}

struct LeavesFirst {
    bool operator()(const RankedFile& a, const RankedFile& b) const { return ranks_below(b, a); }
};

void push_largest(ScanContext& ctx, RankedFile file);

template <class MakeEntry>
void offer_largest(ScanContext& ctx, uint64_t size, MakeEntry&& make_entry) {
    const uint64_t seq = ctx.walk_seq++;
    const uint64_t limit = ctx.options.top_n;
    if (limit == 0) return;
    // A full list keeps its entries against equal sizes met later.
    if (ctx.largest.size() >= limit && size <= ctx.largest.front().entry.size) return;
    push_largest(ctx, RankedFile{make_entry(), seq});
}

}  // namespace tw::scan
