// Space by file type: the extension of a file's name, and the running
// totals per extension that a walk (or a scan file's reader) keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result/records.hpp"

namespace tw::result {

// How many types a result keeps: the largest ones.
inline constexpr size_t kTypesKept = 1000;

// The part of `name` after its last dot, with ASCII letters in lower case
// (written to `scratch` when any letter changes); empty when there is no
// dot or the only dot comes first (".bashrc").
std::string_view file_type(std::string_view name, std::string& scratch);

class TypeTally {
public:
    // Counts one file. Costs a comparison when the type is the one counted
    // last (files of a folder often share it), else one hash look-up.
    void add(std::string_view name, uint64_t size, uint64_t disk);
    // Adds another tally's totals to this one.
    void merge(TypeTally& other);
    // The `limit` largest types (by size, then by name), names made valid
    // UTF-8. Leaves the tally empty.
    std::vector<TypeTotal> take(size_t limit = kTypesKept);

private:
    struct Totals {
        uint64_t size = 0;
        uint64_t files = 0;
        uint64_t disk = 0;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Totals, Hash, std::equal_to<>> totals_;
    // The entry counted last (element addresses survive rehashing).
    const std::string* last_key_ = nullptr;
    Totals* last_ = nullptr;
    std::string scratch_;
};

}  // namespace tw::result
