// The walk's working state: what the walker gathers while it goes (the
// totals, the largest files met so far, the duplicate candidates) and what
// the duplicate finder takes over from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/shared_values.hpp"
#include "index/index.hpp"
#include "result/model.hpp"
#include "scan/exclusions.hpp"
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
// display path lost bytes to the UTF-8 conversion, or when the walk's root
// is opened in another form (platform::walk_root_path), so the file can
// still be opened for hashing.
struct Candidate {
    std::string path;
    std::string raw_path;
    FileId id;

    const std::string& open_path() const { return raw_path.empty() ? path : raw_path; }
};

// dup_min_mb in bytes, saturating: negative or NaN gives 0, beyond the
// largest 64-bit value gives that value, anything else is truncated.
uint64_t candidate_threshold(double dup_min_mb);

struct ScanContext {
    // ---- configuration: fixed for the whole scan ----
    ScanOptions options;
    uint64_t threshold = 0;  // files this large are duplicate candidates
    std::vector<std::string> skip_list;
    Exclusions exclusions;
    // Threads that list folders and hash files; 1 walks on the calling
    // thread alone.
    unsigned threads = 1;

    // ---- controls shared with the caller: progress, stop, status, entries ----
    AppCounter counter;
    AppCancel stop;
    ScanStatusHandle status;
    // Whether each walk keeps an index of every entry it meets.
    bool keep_entries = false;

    // ---- what the walk gathers ----
    // The largest files met so far, in walk order.
    result::LargestFiles largest;
    std::unordered_map<uint64_t, std::vector<Candidate>> candidates;
    // Hard-linked candidates already met: a second link to the same file is
    // not a second copy of its content.
    std::unordered_set<FileId, FileIdHash> linked_candidates;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t errors = 0;
    uint64_t skipped_large = 0;
    uint64_t skipped_remote = 0;
    uint64_t excluded = 0;
    result::TypeTally types;
    // The index of each walk, in the order of the walks (when kept).
    std::vector<Result<index::Index>> walked_entries;
};

// Threads a scan uses by default on this machine.
unsigned default_scan_threads();
// Threads a scan uses for a setting (TARNWELL_THREADS): a number from 1 to
// 256, else the default for this machine.
unsigned scan_threads(std::string_view setting);

// The names a scan never enters or counts, matched exactly.
std::vector<std::string> default_skip_list();

// `threads` 0: the default for this machine.
ScanContext make_context(const ScanOptions& options, AppCounter counter, AppCancel stop,
                         ScanStatusHandle status = nullptr, unsigned threads = 0);

// Offers a file to the largest-files list; builds the entry only when it
// will be kept.
template <class MakeEntry>
void offer_largest(ScanContext& ctx, uint64_t size, MakeEntry&& make_entry) {
    ctx.largest.offer(size, std::forward<MakeEntry>(make_entry));
}

// The largest-files list in its final order: size descending, walk order
// among equal sizes.
inline std::vector<FileEntry> largest_files(ScanContext& ctx) { return ctx.largest.take(); }

}  // namespace tw::scan
