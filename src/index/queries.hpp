// The questions the page asks of an index, each answered as JSON text: a
// page of a folder's entries, a search by name, the types of a folder, and
// the nested tree the map draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "index/index.hpp"
#include "index/limits.hpp"

namespace tw::index {

inline constexpr const char* kNoIndex = "尚无扫描结果";
inline constexpr const char* kNotInResultPrefix = "不在当前结果中：";

enum class SortKey { size, name, items, modified };

struct ListRequest {
    std::string path;
    SortKey sort = SortKey::size;
    bool descending = true;
    uint64_t offset = 0;
    uint64_t limit = kDefaultListLimit;
};
Result<std::string> list_entries(const Index& x, const ListRequest& request);

// How names are compared: without regard to ASCII case on Windows, else
// unless the pattern holds an upper-case letter.
enum class CaseRule { smart, insensitive };
inline constexpr CaseRule kSystemCaseRule =
#ifdef _WIN32
    CaseRule::insensitive;
#else
    CaseRule::smart;
#endif

struct SearchRequest {
    std::string pattern;
    uint64_t min_size = 0;
    std::optional<uint64_t> older_than;  // seconds since 1970
    uint64_t limit = kDefaultSearchLimit;
    CaseRule case_rule = kSystemCaseRule;
};
Result<std::string> search_entries(const Index& x, const SearchRequest& request);

// Whether `text` matches the glob `pattern` (*, ?, [set], [!set]); with
// `fold`, ASCII letters match either case.
bool glob_match(std::string_view pattern, std::string_view text, bool fold);

// The totals per type of the files below the folder, largest first.
Result<std::vector<result::TypeTotal>> folder_types(const Index& x, uint32_t folder);
std::string type_totals_json(const std::vector<result::TypeTotal>& types);

struct MapRequest {
    std::string path;
    uint64_t min_size = 0;
    uint64_t max_cells = kDefaultMapCells;
};
Result<std::string> map_tree(const Index& x, const MapRequest& request);

}  // namespace tw::index
