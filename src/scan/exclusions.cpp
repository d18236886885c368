/*
 * Compiles written exclusion patterns into component parts and tests walk entries against them.
 * compile_exclusions sorts each pattern: trailing separators make it folders-only, a pattern with
 * no separator goes to on_names and is tried on an entry's name alone, and any other goes to
 * on_paths as a list of components, led by "**" unless anchored. An ExclusionCheck built with a
 * walk's root tries the name patterns first, then lists the root's absolute components, the folder
 * path below the root and the name, and matches that list against the path patterns. PatternRules
 * decide which characters separate and whether ASCII letters fold; a backslash escapes only where
 * it does not separate.
 */
#include "scan/exclusions.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tw::scan {
namespace {

using GlobKind = GlobPart::Kind;

// Only ASCII A to Z fold; bytes of UTF-8 sequences compare as they are.
char fold_letter(char c, bool fold_case) {
    return fold_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_pattern_separator(char c, const PatternRules& rules) {
    return rules.separators.find(c) != std::string_view::npos;
}

// "\" backslash_escapes where it does not separate.
bool backslash_escapes(const PatternRules& rules) { return !is_pattern_separator('\\', rules); }

// The length of the UTF-8 sequence that `lead` begins (1 for a stray byte).
size_t utf8_sequence_length(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF) and leads from 0xF8 up count as one-byte stray characters.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The character at `at` (its code point, or the byte for a stray one) and
// its length, clipped to the text.
std::pair<uint32_t, size_t> pattern_char_at(std::string_view text, size_t at, bool fold_case) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t n = utf8_sequence_length(lead);
    // A sequence cut off by the end of the text decodes as its lead byte alone, so decoding never
    // reads past the text.
    if (at + n > text.size()) n = 1;
    if (n == 1) return {static_cast<unsigned char>(fold_letter(static_cast<char>(lead), fold_case)), 1};
    // The mask keeps the lead's payload bits: for "é" (C3 A9), n is 2, the mask 0x1F, and cp =
    // (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = lead & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {cp, n};
}

// The character class that begins at `p` (on its "["): whether it holds
// `c`, and where it ends; npos when it does not close (the "[" is then an
// ordinary character).
size_t match_class(std::string_view pat, size_t p, uint32_t c, bool& holds, const PatternRules& rules) {
    size_t i = p + 1;
    bool negated = false;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    // A "]" right after "[" or "[!" is a member, not the close: "[]a]" holds "]" and "a".
    while (i < pat.size() && (pat[i] != ']' || first)) {
        first = false;
        if (pat[i] == '\\' && backslash_escapes(rules) && i + 1 < pat.size()) ++i;
        auto [lo, n] = pattern_char_at(pat, i, false);
        i += n;
        uint32_t hi = lo;
        // A "-" just before "]" is a plain member: "[a-]" holds "a" and "-".
        if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
            ++i;
            if (pat[i] == '\\' && backslash_escapes(rules) && i + 1 < pat.size()) ++i;
            auto [end, m] = pattern_char_at(pat, i, false);
            i += m;
            hi = end;
        }
        // The pattern was folded when compiled and the text character by match_token, so with
        // fold_case "[A-Z]" is stored as "[a-z]" and holds letters of either case.
        if (c >= lo && c <= hi) found = true;
    }
    // Without a closing "]" the caller compares the "[" as an ordinary character.
    if (i >= pat.size()) return std::string_view::npos;
    holds = found != negated;
    return i + 1;
}

// One pattern token at `p` against one character at `t`; advances both on
// a match. `*` is handled by the caller.
bool match_token(std::string_view pat, size_t& p, std::string_view text, size_t& t,
                 const PatternRules& rules) {
    // "?" takes one whole UTF-8 character of the text, not one byte.
    if (pat[p] == '?') {
        t += pattern_char_at(text, t, false).second;
        p += 1;
        return true;
    }
    if (pat[p] == '[') {
        auto [c, n] = pattern_char_at(text, t, rules.fold_case);
        bool holds = false;
        const size_t end = match_class(pat, p, c, holds, rules);
        if (end != std::string_view::npos) {
            if (!holds) return false;
            p = end;
            t += n;
            return true;
        }
    }
    // Plain characters compare byte by byte, so a multibyte character in the pattern matches as
    // its bytes match one at a time.
    if (pat[p] == '\\' && backslash_escapes(rules) && p + 1 < pat.size()) p += 1;
    if (pat[p] != fold_letter(text[t], rules.fold_case)) return false;
    p += 1;
    t += 1;
    return true;
}

// A component glob against a component: the usual wildcard walk, going
// back to the last "*" on a mismatch.
bool match_glob(std::string_view pat, std::string_view text, const PatternRules& rules) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    // Example, "*.log" against "a.b.log": the star is set at p = 1; "a" fails, so the text retries
    // from 1; "." matches, "b" fails against "l", the retry moves to 3, and ".log" then matches to
    // the end.
    while (t < text.size()) {
        if (p < pat.size() && pat[p] == '*') {
            while (p < pat.size() && pat[p] == '*') ++p;
            star = p;
            resume = t;
            continue;
        }
        if (p < pat.size() && match_token(pat, p, text, t, rules)) continue;
        if (star == std::string_view::npos) return false;
        // Moving the retry on by one character rather than one byte keeps it on a character
        // boundary.
        resume += pattern_char_at(text, resume, false).second;
        p = star;
        t = resume;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// `folded` was folded at compile time, so only the text side is folded here.
bool equal_folded_text(std::string_view folded, std::string_view text, bool fold_case) {
    if (folded.size() != text.size()) return false;
    if (!fold_case) return folded == text;
    for (size_t i = 0; i < text.size(); ++i)
        if (folded[i] != fold_letter(text[i], true)) return false;
    return true;
}

// Without the backslash_escapes: what a literal component stands for.
std::string unescaped_text(std::string_view text, const PatternRules& rules) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && backslash_escapes(rules) && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// Whether `text` holds "*", "?" or "[" that are not escaped.
bool has_glob_wildcards(std::string_view text, const PatternRules& rules) {
    for (size_t i = 0; i < text.size(); ++i) {
        // An escaped character is skipped, so "\*" is no wildcard.
        if (text[i] == '\\' && backslash_escapes(rules)) {
            ++i;
            continue;
        }
        if (text[i] == '*' || text[i] == '?' || text[i] == '[') return true;
    }
    return false;
}

GlobPart compile_part(std::string_view text, const PatternRules& rules) {
    std::string folded;
    // Folding the pattern once here lets matching fold only the text.
    for (char c : text) folded.push_back(fold_letter(c, rules.fold_case));
    if (folded == "**") return {GlobKind::any_depth, {}};
    if (!has_glob_wildcards(folded, rules)) return {GlobKind::literal, unescaped_text(folded, rules)};
    // Example: "*.tmp" becomes the suffix ".tmp", while "**.tmp" (a "*" after the first) and
    // "*.t?p" stay globs.
    const std::string_view rest = std::string_view(folded).substr(1);
    if (folded[0] == '*' && !rest.empty() && !has_glob_wildcards(rest, rules) && rest[0] != '*')
        return {GlobKind::suffix, unescaped_text(rest, rules)};
    return {GlobKind::glob, std::move(folded)};
}

// The components of a path, separators of any count between them.
template <class Add>
void each_path_component(std::string_view path, const PatternRules& rules, Add&& add) {
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_pattern_separator(path[i], rules)) ++i;
        size_t end = i;
        while (end < path.size() && !is_pattern_separator(path[end], rules)) ++end;
        if (end > i) add(path.substr(i, end - i));
        i = end;
    }
}

// Components against pattern parts, "**" spanning any number of them.
bool match_parts(const std::vector<GlobPart>& parts, const std::vector<std::string_view>& comps,
                 const PatternRules& rules) {
    // The same backtracking as match_glob one level up: each retry lets the last "**" take one
    // more component. Example: ["**", "build", "*.o"] against [src, build, x.o] fails "build" on
    // "src", retries from "build" and matches.
    size_t i = 0, j = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (j < comps.size()) {
        if (i < parts.size() && parts[i].kind == GlobKind::any_depth) {
            star = ++i;
            resume = j;
            continue;
        }
        if (i < parts.size() && glob_matches(parts[i], comps[j], rules)) {
            ++i;
            ++j;
            continue;
        }
        if (star == std::string_view::npos) return false;
        i = star;
        j = ++resume;
    }
    while (i < parts.size() && parts[i].kind == GlobKind::any_depth) ++i;
    return i == parts.size();
}

bool is_absolute_pattern(std::string_view path, const PatternRules& rules) {
    // A leading separator, or a drive form where the backslash separates, ties the pattern to the
    // top of the absolute path.
    if (!path.empty() && is_pattern_separator(path[0], rules)) return true;
    // A drive ("C:\…") where the backslash separates.
    return !backslash_escapes(rules) && path.size() >= 3 && path[1] == ':' &&
           is_pattern_separator(path[2], rules);
}

}  // namespace

PatternRules system_pattern_rules() { return {platform::path_separators(), platform::names_ignore_case()}; }

bool glob_matches(const GlobPart& part, std::string_view text, const PatternRules& rules) {
    switch (part.kind) {
        case GlobKind::any_depth:
            return true;
        case GlobKind::literal:
            return equal_folded_text(part.text, text, rules.fold_case);
        case GlobKind::suffix:
            return text.size() >= part.text.size() &&
                   equal_folded_text(part.text, text.substr(text.size() - part.text.size()), rules.fold_case);
        case GlobKind::glob:
            return match_glob(part.text, text, rules);
    }
    return false;
}

Exclusions compile_exclusions(const std::vector<std::string>& patterns, PatternRules rules) {
    Exclusions out;
    out.rules = rules;
    for (const std::string& written : patterns) {
        std::string_view text = written;
        ExcludePattern pattern;
        // Trailing separators make a folders-only pattern: "build/" excludes folders named build,
        // not files.
        while (!text.empty() && is_pattern_separator(text.back(), rules)) {
            text.remove_suffix(1);
            pattern.folders_only = true;
        }
        // Tested after trailing separators are removed, so "build/" is still a name pattern.
        const bool on_path = text.find_first_of(rules.separators) != std::string_view::npos;
        // Read on the written text, so a lone "/" counts as anchored, then compiles to no parts
        // and is dropped below.
        pattern.anchored = is_absolute_pattern(written, rules);
        // Unanchored path patterns get a leading "**" so "a/b" matches at any depth.
        if (on_path && !pattern.anchored) pattern.parts.push_back({GlobKind::any_depth, {}});
        each_path_component(text, rules,
                            [&](std::string_view c) { pattern.parts.push_back(compile_part(c, rules)); });
        // A pattern with no components, or with only the added "**", is dropped.
        if (pattern.parts.empty() || (pattern.parts.size() == 1 && on_path && !pattern.anchored)) continue;
        if (on_path || pattern.anchored) {
            out.on_paths.push_back(std::move(pattern));
        } else {
            // On a name, "**" is just "*".
            if (pattern.parts[0].kind == GlobKind::any_depth) pattern.parts[0] = {GlobKind::glob, "*"};
            out.on_names.push_back(std::move(pattern));
        }
    }
    return out;
}

// A null exclusions_ lets excluded answer false at once; root_size_ is the length of the walk root
// to cut from folder paths, whose place the absolute root's components take.
ExclusionCheck::ExclusionCheck(const Exclusions& exclusions, std::string_view root,
                               std::string_view absolute_root)
    : exclusions_(exclusions.empty() ? nullptr : &exclusions), root_size_(root.size()) {
    each_path_component(absolute_root, exclusions.rules,
                        [&](std::string_view c) { root_parts_.emplace_back(c); });
}

bool ExclusionCheck::excluded(std::string_view folder_path, std::string_view name, bool is_folder) const {
    if (!exclusions_) return false;
    const PatternRules& rules = exclusions_->rules;
    for (const ExcludePattern& p : exclusions_->on_names)
        if ((is_folder || !p.folders_only) && glob_matches(p.parts[0], name, rules)) return true;
    if (exclusions_->on_paths.empty()) return false;

    // One buffer per thread is reused across entries; its views point into root_parts_,
    // folder_path and name and are valid only during this call.
    thread_local std::vector<std::string_view> comps;
    comps.assign(root_parts_.begin(), root_parts_.end());
    // The min keeps substr in range when a folder path is shorter than the root.
    each_path_component(folder_path.substr(std::min(root_size_, folder_path.size())), rules,
                        [](std::string_view c) { comps.push_back(c); });
    comps.push_back(name);
    for (const ExcludePattern& p : exclusions_->on_paths)
        if ((is_folder || !p.folders_only) && match_parts(p.parts, comps, rules)) return true;
    return false;
}

// A relative root is joined to the current directory, "." or empty gives that directory, and when
// the directory cannot be read the root comes back unchanged.
std::string absolute_walk_root(std::string_view root) {
    const PatternRules rules = system_pattern_rules();
    if (is_absolute_pattern(root, rules)) return std::string(root);
    auto here = platform::current_dir();
    if (!here) return std::string(root);
    if (root == "." || root.empty()) return *here;
    return platform::joined_path(*here, root);
}

}  // namespace tw::scan
