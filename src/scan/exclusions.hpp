// Exclusions: patterns whose entries a scan neither walks nor counts, as
// ncdu's --exclude and gdu's ignore lists take them.
//
// A pattern without a separator is a glob on an entry's name, at any depth
// ("node_modules", "*.tmp"). One with a separator is a glob on the entry's
// path: the whole absolute path when it begins with a separator (or, on
// Windows, a drive), as in "/home/me/.cache"; otherwise the path's last
// components, as in "build/tmp". A separator at the end limits a pattern to
// folders ("cache/"). "*" and "?" stay within one component; "**" as a whole
// component spans any number of them; "[abc]", "[a-z]" and "[!abc]" match one
// character of a set; on POSIX "\" takes the next character literally. On
// Windows both separators are the same and letters match in either case
// (ASCII letters; other letters as written).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::scan {

// How patterns and paths are spelled.
struct PatternRules {
    std::string_view separators = "/";
    bool fold_case = false;
};

// The system's rules.
PatternRules system_pattern_rules();

// One component of a compiled pattern.
struct GlobPart {
    enum class Kind { any_depth, literal, suffix, glob };
    Kind kind = Kind::literal;
    std::string text;  // folded where case does not count; for suffix: what follows the "*"
};

struct ExcludePattern {
    std::vector<GlobPart> parts;
    bool anchored = false;      // from the root of the file system
    bool folders_only = false;  // written with a separator at the end
};

struct Exclusions {
    std::vector<ExcludePattern> on_names;  // one part each
    std::vector<ExcludePattern> on_paths;
    PatternRules rules;

    bool empty() const { return on_names.empty() && on_paths.empty(); }
};

// Patterns that name nothing (empty, or separators only) are left out.
Exclusions compile_exclusions(const std::vector<std::string>& patterns,
                              PatternRules rules = system_pattern_rules());

// Whether one glob component matches one component of a name or path
// (exposed for its tests).
bool glob_matches(const GlobPart& part, std::string_view text, const PatternRules& rules);

// The root in its absolute form: a relative one joined to the current
// folder.
std::string absolute_walk_root(std::string_view root);

// The exclusions of one walk: path patterns see the entries' paths with the
// walk's root in its absolute form, whatever form it was given in.
class ExclusionCheck {
public:
    ExclusionCheck() = default;
    // `root` as the walk spells it; `absolute_root` its absolute form.
    ExclusionCheck(const Exclusions& exclusions, std::string_view root, std::string_view absolute_root);

    bool active() const { return exclusions_ != nullptr; }
    // Whether the entry `name` of the folder `folder_path` (a path that the
    // walk spelled, beginning with its root) is excluded. Any thread.
    bool excluded(std::string_view folder_path, std::string_view name, bool is_folder) const;

private:
    const Exclusions* exclusions_ = nullptr;
    size_t root_size_ = 0;
    std::vector<std::string> root_parts_;  // folded where case does not count
};

}  // namespace tw::scan
