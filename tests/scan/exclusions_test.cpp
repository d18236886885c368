/*
 * Checks how exclusion patterns are compiled and matched, and that a scan leaves excluded entries
 * out of every total. compile_exclusions turns pattern strings into Exclusions under PatternRules
 * for POSIX or Windows spelling. An ExclusionCheck binds them to a root as given and in its
 * absolute form, then excluded() judges one entry by its folder, name and whether it is a folder.
 * The walk test runs scan_root with patterns and looks through the tree, the top files, the
 * duplicates and the type totals for anything excluded.
 */
#include "scan/exclusions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "result/tree_stream.hpp"
#include "scan/jobs.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;

// The separators a pattern may use, then whether case is folded: POSIX takes only a slash and
// keeps case.
constexpr PatternRules kPosixPatterns{"/", false};
// Windows takes either a backslash or a slash and folds case.
constexpr PatternRules kWindowsPatterns{"\\/", true};

struct PatternCase {
    std::string pattern;
    std::string folder;  // the entry's folder, as the walk spells it (the root is "/r" or "C:\r")
    std::string name;
    bool is_folder;
    bool excluded;
};

// Each case compiles its single pattern alone, and the root is passed as both its spelled and its
// absolute form.
void check_patterns(const PatternRules& rules, std::string_view root, const std::vector<PatternCase>& cases) {
    for (const PatternCase& c : cases) {
        const Exclusions x = compile_exclusions({c.pattern}, rules);
        const ExclusionCheck exclusions(x, root, root);
        EXPECT_EQ(exclusions.excluded(c.folder, c.name, c.is_folder), c.excluded)
            << "pattern " << c.pattern << " on " << c.folder << " + " << c.name;
    }
}

TEST(Exclusions, PatternsOnNamesAndPathsPosix) {
    check_patterns(
        kPosixPatterns, "/r",
        {
            // names, at any depth, files and folders alike
            {"node_modules", "/r/a/b", "node_modules", true, true},
            {"node_modules", "/r", "node_modules2", true, false},
            {"*.tmp", "/r/x", "a.tmp", false, true},
            {"*.tmp", "/r/x", "a.tmp.keep", false, false},
            {"*.TMP", "/r/x", "a.tmp", false, false},  // case counts here
            {"a?c", "/r", "abc", false, true},
            {"a?c", "/r", "a日c", false, true},  // "?" is one character, not one byte
            {"a?c", "/r", "ac", false, false},
            {"[a-c]x*", "/r", "bxyz", false, true},
            {"[!a-c]x*", "/r", "bxyz", false, false},
            {"[!a-c]x*", "/r", "dx", false, true},
            {"a*b*c", "/r", "aXbYbZc", false, true},
            {"a*b*c", "/r", "aXbYcZ", false, false},
            {"\\*", "/r", "*", false, true},  // an escaped star is a star
            {"\\*", "/r", "x", false, false},
            {"[ab", "/r", "[ab", false, true},  // an open class is plain text
            {"**", "/r", "anything", false, true},
            // a separator at the end: folders only
            {"cache/", "/r/a", "cache", true, true},
            {"cache/", "/r/a", "cache", false, false},
            // paths: absolute from the root of the file system
            {"/r/a/cache", "/r/a", "cache", true, true},
            {"/r/a/cache", "/r/b/a", "cache", true, false},
            {"/r/*/cache", "/r/x", "cache", true, true},
            {"/r/*/cache", "/r/x/y", "cache", true, false},  // "*" stays in one component
            {"/r/**/cache", "/r/x/y", "cache", true, true},
            {"/r/**/cache", "/r", "cache", true, true},  // "**" may span none
                                                         // relative paths: the path's last components
            {"a/cache", "/r/x/a", "cache", true, true},
            {"a/cache", "/r/x/b", "cache", true, false},
            {"x/*.log", "/r/x", "y.log", false, true},
            {"x/*.log", "/r/x/z", "y.log", false, false},
            // patterns that name nothing are left out
            {"", "/r", "", false, false},
            {"/", "/r", "a", true, false},
        });
}

TEST(Exclusions, WindowsSpellingFoldsCaseAndTakesEitherSeparator) {
    check_patterns(kWindowsPatterns, "C:\\r",
                   {
                       {"*.TMP", "C:\\r\\x", "a.tmp", false, true},
                       {"Node_Modules", "C:\\r", "node_modules", true, true},
                       {"C:\\R\\a", "C:\\r", "A", true, true},
                       {"C:/r/*/cache", "C:\\r\\x", "Cache", true, true},
                       {"x\\cache", "C:\\r\\X", "cache", true, true},
                       {"x\\cache", "C:\\r\\y", "cache", true, false},
                   });
}

// The root is spelled "proj", while an absolute path pattern is matched against "/home/me/proj".
TEST(Exclusions, PathPatternsSeeTheRootInItsAbsoluteForm) {
    const Exclusions x = compile_exclusions({"/home/me/proj/build"}, kPosixPatterns);
    const ExclusionCheck exclusions(x, "proj", "/home/me/proj");
    EXPECT_TRUE(exclusions.excluded("proj", "build", true));
    // build one level deeper than the root is not the path the pattern names.
    EXPECT_FALSE(exclusions.excluded("proj/sub", "build", true));
    // A default ExclusionCheck excludes nothing.
    EXPECT_FALSE(ExclusionCheck().excluded("proj", "build", true));
}

// A walk leaves excluded entries out of everything it counts and keeps.
TEST(Exclusions, TheWalkNeitherEntersNorCountsExcludedEntries) {
    TempDir t;
    test::write_file(t / "keep/a.txt", 10);
    test::write_file(t / "keep/big.tmp", 5000);
    test::write_file(t / "node_modules/x/deep.js", 7000);
    test::write_file(t / "node_modules/y.js", 7000);
    test::write_file(t / "sub/node_modules/z.js", 9000);
    test::write_file(t / "sub/cache/c.bin", 8000);
    test::write_file(t / "other/cache/c.bin", 3);
    test::write_file(t / "other/c.bin", 4);

    // One and four threads must give the same totals.
    for (unsigned threads : {1u, 4u}) {
        const std::string sub_cache = (t / "sub/cache").string();
        // The sub/cache pattern is an absolute path, so other/cache, which shares its name, is
        // kept.
        ScanOptions options{20, 0.0, false, {"node_modules", "*.tmp", sub_cache}};
        const ScanResult r = scan_root(t.str(), options, std::make_shared<std::atomic<uint64_t>>(0),
                                       std::make_shared<std::atomic<bool>>(false), nullptr, nullptr, threads);
        // node_modules twice, big.tmp, sub/cache
        EXPECT_EQ(r.excluded, 4u);
        EXPECT_EQ(r.files, 3u);
        // The three kept files: a.txt 10 bytes, other/cache/c.bin 3, other/c.bin 4.
        EXPECT_EQ(r.tree.size, 10u + 3 + 4);
        EXPECT_EQ(r.dirs, 5u);  // root, keep, sub, other, other/cache
        DirNode tree = r.tree;
        // Paths are filled in on the copy first, so each node's path can be searched.
        result::spell_out_paths(tree);
        std::vector<const DirNode*> pending{&tree};
        while (!pending.empty()) {
            const DirNode* n = pending.back();
            pending.pop_back();
            EXPECT_EQ(n->path.find("node_modules"), std::string::npos) << n->path;
            EXPECT_NE(n->path, sub_cache);
            for (const DirNode& c : n->children) pending.push_back(&c);
        }
        for (const FileEntry& f : r.top_files) EXPECT_EQ(f.name.find(".tmp"), std::string::npos) << f.path;
        EXPECT_EQ(r.top_files.size(), 3u);
        // Two 3- and 4-byte files differ; nothing excluded forms a group.
        EXPECT_TRUE(r.duplicates.empty());
        // Only the excluded node_modules files end in js, so no js type total may appear.
        for (const TypeTotal& type : r.types) EXPECT_NE(type.ext, "js");
    }
}

TEST(Exclusions, NoPatternsChangeNothing) {
    TempDir t;
    test::write_file(t / "a/b.txt", 3);
    // An empty pattern list, with the duplicate search off.
    const ScanResult r =
        scan_root(t.str(), ScanOptions{20, 4.0, true, {}}, std::make_shared<std::atomic<uint64_t>>(0),
                  std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(r.excluded, 0u);
    EXPECT_EQ(r.files, 1u);
}

}  // namespace
}  // namespace tw::scan
