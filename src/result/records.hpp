// The result model's records: what a scan produces (or a scan file holds),
// what the page sends with a scan and the progress it reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::result {

struct ScanOptions {
    // Written out, so that the options of a scan without exclusions are
    // still three values.
    ScanOptions(uint64_t top = 20, double dup_min = 4.0, bool without_dups = false,
                std::vector<std::string> patterns = {})
        : top_n(top), dup_min_mb(dup_min), no_dup(without_dups), exclude(std::move(patterns)) {}

    uint64_t top_n = 20;
    double dup_min_mb = 4.0;
    bool no_dup = false;
    // Patterns of entries that the scan neither walks nor counts
    // (scan/exclusions.hpp).
    std::vector<std::string> exclude;
};

struct FileEntry {
    std::string path;
    std::string name;
    uint64_t size = 0;
    uint64_t modified = 0;
    uint64_t disk = 0;  // bytes allocated on disk

    bool operator==(const FileEntry&) const = default;
};

struct DirNode {
    // The full path; or, where `path_joined` is set, only the last component
    // as shown, which joins the parent's full path. Walks build their trees
    // so: spelled out, a deep tree's paths would hold each prefix once per
    // level (400 MB for a chain of 20,000 one-letter folders). Writers and
    // visitors always give full paths.
    std::string path;
    std::string name;
    uint64_t size = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t modified = 0;
    std::optional<std::string> error;
    std::vector<DirNode> children;
    // Bytes allocated on disk for the files below, counted like `size`.
    uint64_t disk = 0;
    bool path_joined = false;

    DirNode() = default;
    DirNode(const DirNode&) = default;
    DirNode(DirNode&&) noexcept = default;
    DirNode& operator=(const DirNode&) = default;
    DirNode& operator=(DirNode&&) noexcept = default;
    // Releases deep trees without recursing once per level.
    ~DirNode();
};

struct DupGroup {
    uint64_t size = 0;
    std::string hash;
    uint64_t count = 0;
    // What removing all copies but one would free: `size` for each copy
    // beyond the first that holds storage of its own.
    uint64_t wasted = 0;
    std::vector<std::string> paths;
    // The copies that share their storage with an earlier copy of the group
    // (reflinks, snapshots): removing them frees nothing.
    uint64_t shared_copies = 0;
    // A folder with copies in it was walked again after the search: the
    // group may no longer hold, until the next full scan.
    bool stale = false;

    bool operator==(const DupGroup&) const = default;
};

// The files of one type: the part of their names after the last dot, lower
// case; empty for names without one (or whose only dot comes first).
struct TypeTotal {
    std::string ext;
    uint64_t size = 0;
    uint64_t files = 0;
    uint64_t disk = 0;

    bool operator==(const TypeTotal&) const = default;
};

struct ScanResult {
    std::string root;
    DirNode tree;
    std::vector<FileEntry> top_files;
    std::vector<DupGroup> duplicates;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t errors = 0;
    uint64_t elapsed_ms = 0;
    uint64_t skipped_large = 0;
    bool cancelled = false;
    // The largest types, by size then by name.
    std::vector<TypeTotal> types;
    // Files the duplicate search left unread because their content is not
    // on this machine (online-only cloud files).
    uint64_t skipped_remote = 0;
    // Entries left out by the scan's exclusion patterns (what lies below an
    // excluded folder is not known, and not counted).
    uint64_t excluded = 0;
    // The folder last walked again into this result, if any.
    std::string refreshed;
};

struct ScanProgress {
    uint64_t files = 0;
    uint64_t dirs = 0;
    std::string phase = "walking";  // "walking", "hashing", or "done" in the final event
    std::string folder;             // a folder being read, sampled; empty when none
    uint64_t bytes_hashed = 0;      // read by the duplicate finder so far
    uint64_t bytes_to_hash = 0;     // of what it plans to read
};

}  // namespace tw::result
