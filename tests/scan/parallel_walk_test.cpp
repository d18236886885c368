// The walker and the staged duplicate finder against the reference walk and a plain hash-everything finder:
// the whole result, as JSON, byte for byte, over generated trees full of ties, skips, links, hard links,
// special files and names that are not UTF-8.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "index/index.hpp"
#include "result/records_json.hpp"
#include "result/tree_stream.hpp"
#include "scan/duplicates.hpp"
#include "scan/reference_walk.hpp"
#include "scan/walk.hpp"
#include "support/fixture.hpp"

namespace tw::scan {
namespace {

using test::TempDir;
using test::fs::path;

// ---- a generated tree -----------------------------------------------------

class TreeMaker {
public:
    // The seed fixes every random choice, so one seed always builds the same tree.
    explicit TreeMaker(uint64_t seed) : rng_(seed) {}

    // Each new folder goes under a randomly picked earlier folder or the root, so depth varies.
    // Files then go into any folder, and their paths are kept as targets for the links.
    void make(const path& root, int folders, int files) {
        std::vector<path> dirs{root};
        for (int i = 0; i < folders; ++i) {
            const path& parent = dirs[pick(dirs.size())];
            const path dir = parent / folder_name(i);
            test::fs::create_directories(dir);
            dirs.push_back(dir);
        }
        std::vector<path> made;
        for (int i = 0; i < files; ++i) {
            const path file = dirs[pick(dirs.size())] / file_name(i);
            write_content(file);
            made.push_back(file);
        }
        // Links of every kind, hard links and special files among them.
        for (int i = 0; i < 12; ++i) {
            const path& at = dirs[pick(dirs.size())];
            const std::string name = "link" + std::to_string(i);
            // i % 4 cycles, giving three of each kind: a folder link back to the root that makes a
            // loop, a link to a made file, a dangling link, and a hard link that shares a made
            // file's data.
            switch (i % 4) {
                case 0:
                    test::fs::create_directory_symlink(root, at / name);
                    break;
                case 1:
                    test::fs::create_symlink(made[pick(made.size())], at / name);
                    break;
                case 2:
                    test::fs::create_symlink(at / "missing", at / name);
                    break;
                default:
                    test::fs::create_hard_link(made[pick(made.size())], at / ("hard" + std::to_string(i)));
                    break;
            }
        }
        // One FIFO per tree: an entry that is neither a folder, a link nor a regular file.
        test::make_fifo(dirs[pick(dirs.size())] / "fifo");
    }

private:
    // Uniform over [0, n-1]; callers always pass a non-empty size, since n of 0 would wrap.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // Three picks in twelve give special names: an exact WindowsApps, a lower-case windowsapps
    // with a number, and a name with byte 0xFF that is not valid UTF-8. The rest are d followed by
    // the index.
    std::string folder_name(int i) {
        switch (pick(12)) {
            case 0:
                return "WindowsApps";
            case 1:
                return "windowsapps" + std::to_string(i);
            case 2:
                return "bad\xFF" + std::to_string(i);
            default:
                return "d" + std::to_string(i);
        }
    }

    // One pick in 25 each gives $Recycle.Bin, a name whose 0xC3 byte does not form valid UTF-8, an
    // upper-case .Dat extension, or an extension holding 0xFF. All others are f followed by the
    // index.
    std::string file_name(int i) {
        switch (pick(25)) {
            case 0:
                return "$Recycle.Bin";
            case 1:
                return "f\xC3" + std::to_string(i);
            case 2:
                return "f" + std::to_string(i) + ".Dat";
            case 3:
                return "f" + std::to_string(i) + ".d\xFF";
            default:
                return "f" + std::to_string(i);
        }
    }

    // Few sizes and few fills, so that sizes tie and contents repeat; some
    // same-size files differ only in their first, middle or last byte.
    void write_content(const path& file) {
        // Eight sizes and three fill letters. A third of the non-empty files then get a '!' at
        // offset 0, size/2 or size-1; for example, a 5000-byte file is changed at 0, 2500 or 4999.
        static constexpr uint64_t kSizes[] = {0, 1, 7, 100, 4096, 5000, 70'000, 200'000};
        const uint64_t size = kSizes[pick(std::size(kSizes))];
        test::write_file(file, size, "abc"[pick(3)]);
        if (size == 0 || pick(3) != 0) return;
        const uint64_t offsets[] = {0, size / 2, size - 1};
        // Opened for both reading and writing so the one byte is overwritten in place without
        // truncating the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offsets[pick(3)]));
        f.put('!');
    }

    std::mt19937_64 rng_;
};

// ---- the references ---------------------------------------------------------

// Every candidate of a size shared by two or more hashed whole, one after
// another: the duplicate groups in their finished order.
std::vector<DupGroup> hash_everything(ScanContext& ctx) {
    std::vector<DupGroup> groups;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    for (auto& [size, paths] : ctx.candidates) {
        // A size held by a single candidate cannot have a duplicate.
        if (paths.size() < 2) continue;
        std::vector<std::pair<std::string, std::vector<std::string>>> by_digest;
        for (const Candidate& c : paths) {
            struct stat st;
            // Candidates that are gone or no longer regular files are dropped. Those above
            // kLargeFileLimit are dropped too, and counted in ctx.skipped_large.
            if (::stat(c.open_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (static_cast<uint64_t>(st.st_size) > kLargeFileLimit) {
                ctx.skipped_large += 1;
                continue;
            }
            std::ifstream in(c.open_path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned len = 0;
            // The context is initialised again for each file, so one EVP_MD_CTX serves every
            // candidate.
            EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
            EVP_DigestUpdate(md.get(), content.data(), content.size());
            EVP_DigestFinal_ex(md.get(), out, &len);
            std::string hex;
            // Lower-case hex, two digits per byte, high nibble first.
            for (unsigned i = 0; i < len; ++i) {
                static constexpr char digits[] = "0123456789abcdef";
                hex += digits[out[i] >> 4];
                hex += digits[out[i] & 15];
            }
            // Digest groups keep the order their first file was met in, found by a linear search.
            auto it = std::find_if(by_digest.begin(), by_digest.end(),
                                   [&](const auto& d) { return d.first == hex; });
            if (it == by_digest.end()) it = by_digest.insert(by_digest.end(), {hex, {}});
            it->second.push_back(c.path);
        }
        for (auto& [digest, group] : by_digest) {
            if (group.size() < 2) continue;
            const uint64_t count = group.size();
            // wasted is the space taken by the extra copies: a 5000-byte file held 3 times wastes
            // 5000 * 2 = 10000.
            groups.push_back(DupGroup{size, digest, count, size * (count - 1), std::move(group)});
        }
    }
    // The stable sort keeps groups of equal waste in the order they were built, and the finder
    // under test must give the same order for the JSON to match.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
    return groups;
}

// Each scan gets a fresh counter and cancel flag, and the thread count is stored on the context as
// well as passed to the walk.
ScanContext context(const ScanOptions& options, unsigned threads) {
    ScanContext ctx = make_context(options, make_counter(), make_cancel());
    ctx.threads = threads;
    return ctx;
}

// Builds the same ScanResult from either walk, choosing the duplicate finder by reference. At the
// end it expects the live counter to equal the file total.
ScanResult result_of(ScanContext& ctx, DirNode tree, bool reference) {
    ScanResult r;
    r.root = tree.path;
    r.tree = std::move(tree);
    r.top_files = largest_files(ctx);
    r.duplicates = reference ? hash_everything(ctx) : find_duplicates(ctx);
    r.files = ctx.files;
    r.dirs = ctx.dirs;
    r.errors = ctx.errors;
    r.skipped_large = ctx.skipped_large;
    r.types = ctx.types.take();
    EXPECT_EQ(ctx.counter->load(), ctx.files);
    return r;
}

std::string sequential_json(const std::string& root, const ScanOptions& options) {
    ScanContext ctx = context(options, 1);
    DirNode tree = reference_walk(root, ctx);
    return to_json(result_of(ctx, std::move(tree), true));
}

// held_open is passed straight to walk_dir_parallel; the tests try 0, 1, 2 and kHeldOpenFolders.
std::string parallel_json(const std::string& root, const ScanOptions& options, unsigned threads,
                          size_t held_open) {
    ScanContext ctx = context(options, threads);
    DirNode tree = walk_dir_parallel(root, ctx, threads, held_open);
    return to_json(result_of(ctx, std::move(tree), false));
}

// Four seeds and two option sets. For every pair of thread count and held-open value, the JSON
// must equal that of the one-thread reference walk with the hash-everything finder.
TEST(ParallelWalk, GivesTheSequentialResultByteForByte) {
    for (uint64_t seed : {1, 2, 3, 4}) {
        TempDir t;
        TreeMaker(seed).make(t.path(), 150, 900);
        for (const ScanOptions& options : {ScanOptions{5, 0, false}, ScanOptions{2000, 0.004, false}}) {
            const std::string expected = sequential_json(t.str(), options);
            // Guards against a tree too plain to exercise the finder: the expected JSON must hold
            // at least one group count.
            ASSERT_NE(expected.find("\"count\":"), std::string::npos) << "the tree should hold duplicates";
            for (unsigned threads : {1u, 2u, 3u, 8u})
                for (size_t held_open : {size_t{0}, size_t{1}, kHeldOpenFolders})
                    ASSERT_EQ(parallel_json(t.str(), options, threads, held_open), expected)
                        << "seed " << seed << ", " << threads << " threads, " << held_open << " held open";
        }
    }
}

TEST(ParallelWalk, DeepChainsAndAWideFolderWithFewFoldersHeldOpen) {
    TempDir t;
    test::make_deep_chain(t / "deep", 1000, 200);
    for (int i = 0; i < 400; ++i)
        test::write_file(t / "wide" / ("s" + std::to_string(i)) / "f", static_cast<uint64_t>(i % 5));
    const ScanOptions options{10, 0, false};
    const std::string expected = sequential_json(t.str(), options);
    EXPECT_EQ(parallel_json(t.str(), options, 1, 2), expected);
    EXPECT_EQ(parallel_json(t.str(), options, 4, 2), expected);
    EXPECT_EQ(parallel_json(t.str(), options, 4, kHeldOpenFolders), expected);
    test::remove_deep_chain(t / "deep");
}

// The dump mode as an unprivileged user, where folders can be unreadable
// and entries unlistable: one thread and several give the same output.
TEST(ParallelWalk, UnreadableFoldersGiveTheSameDumpWithAnyThreadCount) {
    TempDir t;
    test::open_up_to_root(t.path());
    TreeMaker(9).make(t / "tree", 60, 300);
    test::write_file(t / "tree/locked/secret", 10);
    test::write_file(t / "tree/d1x/locked-deeper/x", 10);
    test::write_file(t / "tree/no-search/f", 3);
    test::make_sparse(t / "tree/big1", 5 << 20);
    test::make_sparse(t / "tree/d1x/big2", 5 << 20);
    // Everything but links is opened to all before the chosen folders are locked, so only those
    // folders deny the unprivileged run. Links are skipped because permissions follows them to
    // their targets, and the error_code keeps failures quiet.
    for (auto it = test::fs::recursive_directory_iterator(t / "tree");
         it != test::fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        if (!it->is_symlink())
            test::fs::permissions(it->path(), test::fs::perms::all, test::fs::perm_options::replace, ec);
    }
    // One folder allowing nothing at the top of the tree and one a level down.
    test::fs::permissions(t / "tree/locked", test::fs::perms::none, test::fs::perm_options::replace);
    test::fs::permissions(t / "tree/d1x/locked-deeper", test::fs::perms::none,
                          test::fs::perm_options::replace);
    // Listable but not searchable: the entries cannot be read.
    test::fs::permissions(
        t / "tree/no-search",
        test::fs::perms::owner_read | test::fs::perms::group_read | test::fs::perms::others_read,
        test::fs::perm_options::replace);
    test::open_up_to_root(test::fs::path(test::tarnwell_exe()).parent_path());

    auto dump = [&](const char* threads) {
        auto p = test::run_as_nobody({"env", std::string("TARNWELL_THREADS=") + threads, test::tarnwell_exe(),
                                      "--dump", (t / "tree").string()});
        EXPECT_EQ(p.exit_code, 0) << p.err;
        // The one value that differs from run to run.
        const size_t at = p.out.find("\"elapsed_ms\": ");
        // Removes the key and its value up to, but not including, the next comma.
        if (at != std::string::npos) p.out.erase(at, p.out.find(',', at) - at);
        return p.out;
    };
    const std::string sequential = dump("1");
    // The one-thread dump must show the permission error and a duplicate pair, so the comparisons
    // below cover both.
    EXPECT_NE(sequential.find("Permission denied (os error 13)"), std::string::npos);
    EXPECT_NE(sequential.find("\"count\": 2"), std::string::npos);
    // The thread count reaches the program through TARNWELL_THREADS.
    EXPECT_EQ(dump("2"), sequential);
    EXPECT_EQ(dump("7"), sequential);
}

// ---- stops --------------------------------------------------------------------

// The tree with every node's full path.
DirNode spelled_out(DirNode tree) {
    // Spells out paths on the moved-in copy and hands it back, so a walk's result can be wrapped
    // in one expression.
    spell_out_paths(tree);
    return tree;
}

// Depth-first search that only descends into nodes whose path is a prefix of p, so it explores one
// branch rather than the whole tree. A mere prefix like /a/b for /a/bc only costs extra visits,
// since a match needs equality.
const DirNode* find_path(const DirNode& root, const std::string& p) {
    std::vector<const DirNode*> pending{&root};
    while (!pending.empty()) {
        const DirNode* n = pending.back();
        pending.pop_back();
        if (n->path == p) return n;
        if (p.compare(0, n->path.size(), n->path) != 0) continue;
        for (const DirNode& c : n->children) pending.push_back(&c);
    }
    return nullptr;
}

std::string node_json(const DirNode& n) {
    std::string out;
    // Compact JSON of a node and its subtree, used to compare whole subtrees as text.
    json::Writer w(out, json::Style::compact);
    write_dir_node(w, n);
    return out;
}

// ---- the index a walk keeps ------------------------------------------------

index::Index walked_index(ScanContext& ctx) {
    // Expects exactly one index from the walk and moves it out of the context. An empty list or
    // null slot gives an empty Index after the expectation has failed.
    EXPECT_EQ(ctx.walked_entries.size(), 1u);
    if (ctx.walked_entries.empty() || !ctx.walked_entries.front()) return {};
    return std::move(*ctx.walked_entries.front());
}

// Every row as text: name, facts, parent, and a folder's entries, items and
// error. Where each thread kept its names does not show.
std::string index_text(const index::Index& x) {
    std::string out;
    for (uint32_t r = 0; r < x.rows.size(); ++r) {
        const index::Row& row = x.rows[r];
        out += std::string(index::name_of(x, row)) + " " + std::to_string(row.size) + " " +
               std::to_string(row.disk) + " " + std::to_string(row.modified) + " " +
               std::to_string(row.parent) + " " + std::to_string(row.flags);
        // Folders add their entry range as first+count, their item total, and their error or '-'
        // for none.
        if (index::is_folder(row)) {
            const index::Folder& f = x.folders[row.folder];
            const std::string* error = index::error_of(x, row);
            out += " [" + std::to_string(f.first) + "+" + std::to_string(f.count) + " " +
                   std::to_string(f.items) + " " + (error ? *error : "-") + "]";
        }
        out += "\n";
    }
    return out;
}

// The index holds the (spelled out) tree: each folder at its path with the
// tree's totals, items and error, its subfolders in the tree's order, its
// own files' count and size; each folder's entries largest first, each
// entry's parent the folder, parents before what they hold.
void check_index_agrees(const index::Index& x, const DirNode& tree) {
    ASSERT_FALSE(x.rows.empty());
    uint64_t nodes = 0;
    struct Step {
        const DirNode* n;
        uint32_t row;
        size_t depth;
    };
    // An explicit stack of node, row and depth instead of recursion, so chains of twenty thousand
    // folders are checked without deep call stacks; the tree's root is row 0.
    std::vector<Step> pending{{&tree, 0, 0}};
    while (!pending.empty()) {
        const auto [n, row, depth] = pending.back();
        pending.pop_back();
        nodes += 1;
        const index::Row& r = x.rows[row];
        ASSERT_TRUE(index::is_folder(r)) << n->path;
        // Paths of deep chains are checked near the root only (each costs its depth).
        if (depth < 64) {
            EXPECT_EQ(index::path_of(x, row), n->path);
        }
        EXPECT_EQ(r.size, n->size) << n->path;
        EXPECT_EQ(r.disk, n->disk) << n->path;
        EXPECT_EQ(r.modified, n->modified) << n->path;
        EXPECT_EQ(index::items_of(x, r), n->files + n->dirs) << n->path;
        const std::string* error = index::error_of(x, r);
        EXPECT_EQ(error ? std::optional<std::string>(*error) : std::nullopt, n->error) << n->path;
        // A stopped folder's children are left in listing order; the index
        // sorts every folder.
        std::vector<const DirNode*> children;
        for (const DirNode& c : n->children) children.push_back(&c);
        // Subfolder rows are matched to these sorted children in turn, so among folders of equal
        // size the index must keep the tree's order.
        std::stable_sort(children.begin(), children.end(),
                         [](const DirNode* a, const DirNode* b) { return a->size > b->size; });
        const auto [first, last] = index::child_range(x, row);
        uint64_t own_files = 0, own_size = 0;
        size_t child = 0;
        for (uint32_t c = first; c < last; ++c) {
            const index::Row& e = x.rows[c];
            EXPECT_EQ(e.parent, row);
            // An entry's row always comes after its parent's row.
            EXPECT_GT(c, row);
            if (c > first) {
                // Entries are in non-increasing size, with files and folders mixed.
                EXPECT_GE(x.rows[c - 1].size, e.size) << n->path;
            }
            if (!index::is_folder(e)) {
                own_files += 1;
                own_size += e.size;
            } else if (child < children.size()) {
                // Each subfolder row is checked later against the next child in sorted order.
                pending.push_back(Step{children[child++], c, depth + 1});
            } else {
                ADD_FAILURE() << "a subfolder the tree does not hold in " << n->path;
            }
        }
        EXPECT_EQ(child, n->children.size()) << n->path;
        uint64_t below_files = 0, below_size = 0;
        for (const DirNode& c : n->children) {
            below_files += c.files;
            below_size += c.size;
        }
        // What a folder holds directly is its total minus its subfolders' totals; for example, 100
        // bytes with subfolders of 30 and 50 leaves 20 in its own files.
        EXPECT_EQ(own_files, n->files - below_files) << n->path;
        EXPECT_EQ(own_size, n->size - below_size) << n->path;
    }
    // One row per file and folder plus the root, and one Folder record for each tree node visited.
    EXPECT_EQ(x.rows.size(), tree.files + tree.dirs + 1);
    EXPECT_EQ(x.folders.size(), nodes);
}

// Every node of a stopped tree against the same node of the complete one.
void check_stopped(const DirNode& got, const DirNode& full, const ScanContext& ctx) {
    // The top node's totals must match what the context counted; ctx.dirs includes the top folder
    // itself.
    EXPECT_EQ(got.files, ctx.files);
    EXPECT_EQ(got.dirs + 1, ctx.dirs);
    EXPECT_EQ(ctx.counter->load(), ctx.files);
    std::vector<std::pair<const DirNode*, bool>> pending{{&got, false}};
    while (!pending.empty()) {
        const auto [n, parent_stopped] = pending.back();
        pending.pop_back();
        const DirNode* whole = find_path(full, n->path);
        ASSERT_NE(whole, nullptr) << n->path;
        // A stopped folder is recognised by the error string the walk sets on a stop.
        const bool stopped = n->error == "已停止";
        if (!stopped) {
            // A folder finished before the stop is exactly what it would be.
            EXPECT_EQ(node_json(*n), node_json(*whole)) << n->path;
            continue;
        }
        EXPECT_TRUE(parent_stopped || n == &got)
            << "the parent of a stopped folder is stopped too: " << n->path;
        // A stopped folder's dirs must count exactly its children and their descendants. Its size
        // and files may exceed the children's sums only by what it listed itself.
        uint64_t size = 0, files = 0, dirs = 0, modified = 0, whole_size = 0, whole_files = 0;
        for (const DirNode& c : n->children) {
            size += c.size;
            files += c.files;
            // The +1 counts the child folder itself.
            dirs += c.dirs + 1;
            modified = std::max(modified, c.modified);
            pending.emplace_back(&c, true);
        }
        for (const DirNode& c : whole->children) {
            whole_size += c.size;
            whole_files += c.files;
        }
        EXPECT_EQ(n->dirs, dirs) << n->path;
        EXPECT_GE(n->modified, modified) << n->path;
        ASSERT_GE(n->size, size) << n->path;
        ASSERT_GE(n->files, files) << n->path;
        // What the folder holds itself is part of what it holds in full.
        EXPECT_LE(n->size - size, whole->size - whole_size) << n->path;
        EXPECT_LE(n->files - files, whole->files - whole_files) << n->path;
        // Children in listing order, each one a folder of the complete tree.
        const std::vector<std::string> order = test::listing_order(n->path);
        size_t last = 0;
        for (const DirNode& c : n->children) {
            const size_t at =
                static_cast<size_t>(std::find(order.begin(), order.end(), c.name) - order.begin());
            EXPECT_LT(at, order.size()) << c.path;
            EXPECT_GE(at, last) << c.path;
            last = at;
        }
    }
}

// The index of a walk holds its tree, and is the same row for row with any
// number of threads.
TEST(ParallelWalk, KeepsTheSameIndexWithAnyThreadCount) {
    for (uint64_t seed : {5, 6}) {
        TempDir t;
        TreeMaker(seed).make(t.path(), 150, 900);
        std::string expected;
        for (unsigned threads : {1u, 2u, 8u})
            for (size_t held_open : {size_t{1}, kHeldOpenFolders}) {
                // keep_entries makes the walk store its index in ctx.walked_entries.
                ScanContext ctx = context(ScanOptions{5, 0, true}, threads);
                ctx.keep_entries = true;
                const DirNode tree = spelled_out(walk_dir_parallel(t.str(), ctx, threads, held_open));
                const index::Index x = walked_index(ctx);
                check_index_agrees(x, tree);
                // The first run's text is the reference for every later run with this seed.
                if (expected.empty()) expected = index_text(x);
                ASSERT_EQ(index_text(x), expected) << "seed " << seed << ", " << threads << " threads";
            }
    }
}

TEST(ParallelWalk, KeepsTheIndexOfTwentyThousandLevels) {
    TempDir t;
    const std::string root = (t / "deep").string();
    test::make_deep_chain(root, 20000, 1000);
    ScanContext ctx = context(ScanOptions{5, 0, true}, 4);
    ctx.keep_entries = true;
    const DirNode tree = walk_dir_parallel(root, ctx, 4, kHeldOpenFolders);
    // The chain is removed before the checks, so everything below is answered from the index
    // alone.
    test::remove_deep_chain(root);
    const index::Index x = walked_index(ctx);
    ASSERT_EQ(x.rows.size(), tree.files + tree.dirs + 1);
    EXPECT_EQ(index::items_of(x, x.rows[0]), tree.files + tree.dirs);
    // Down the chain: one subfolder at every level, the files counted on the way.
    uint32_t at = 0;
    uint64_t depth = 0, files = 0;
    for (;;) {
        const auto [first, last] = index::child_range(x, at);
        uint32_t next = index::kNone;
        for (uint32_t c = first; c < last; ++c) {
            ASSERT_EQ(x.rows[c].parent, at);
            if (index::is_folder(x.rows[c]))
                next = c;
            else
                files += 1;
        }
        if (next == index::kNone) break;
        // Each level's items are its own entries plus everything its one subfolder holds.
        ASSERT_EQ(index::items_of(x, x.rows[next]) + (last - first), index::items_of(x, x.rows[at]));
        at = next;
        depth += 1;
    }
    EXPECT_EQ(depth, 20000u);
    EXPECT_EQ(files, tree.files);
    // The test expects each level to add two characters to the path.
    EXPECT_EQ(index::path_of(x, at).size(), root.size() + 2 * 20000);
}

TEST(ParallelWalk, StopsAtRandomMomentsLeaveConsistentTrees) {
    TempDir t;
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 250; ++f)
            test::write_file(t / ("d" + std::to_string(d % 12)) / ("s" + std::to_string(d)) /
                                 ("x" + std::to_string(f % 4)) / std::to_string(f),
                             static_cast<uint64_t>((d * 7 + f) % 13));
    ScanContext full_ctx = context(ScanOptions{20, 0, false}, 1);
    const DirNode full = spelled_out(reference_walk(t.str(), full_ctx));

    std::mt19937_64 rng(7);
    int stopped_runs = 0;
    for (int run = 0; run < 12; ++run) {
        ScanContext ctx = context(ScanOptions{20, 0, false}, 4);
        ctx.keep_entries = true;
        // The stop point is uniform over [0, full.files], so some runs may end before the stop
        // arrives.
        const uint64_t at = std::uniform_int_distribution<uint64_t>(0, full.files)(rng);
        std::thread stopper([&] {
            while (ctx.counter->load() < at && !ctx.stop->load()) std::this_thread::yield();
            ctx.stop->store(true);
        });
        const DirNode got =
            spelled_out(walk_dir_parallel(t.str(), ctx, 4, run % 2 == 0 ? 1 : kHeldOpenFolders));
        // Sets the stop after the walk, so the stopper leaves even if the counter never reached
        // at.
        ctx.stop->store(true);
        stopper.join();
        stopped_runs += got.error == "已停止" ? 1 : 0;
        check_stopped(got, full, ctx);
        check_index_agrees(walked_index(ctx), got);
    }
    // At least one of the twelve runs must really have been stopped, or the checks proved little.
    EXPECT_GT(stopped_runs, 0);
}

// A stop leaves out the folders that no thread reached: a listed folder's
// subfolders are not in the result until they are walked. Each thread
// leaves at most one folder that it had reached but not yet read from.
TEST(ParallelWalk, AStoppedWalkHoldsOnlyTheFoldersItWalked) {
    TempDir t;
    for (int d = 0; d < 6; ++d)
        for (int s = 0; s < 60; ++s)
            for (int f = 0; f < 4; ++f)
                test::write_file(
                    t / ("d" + std::to_string(d)) / ("s" + std::to_string(s)) / std::to_string(f),
                    static_cast<uint64_t>(d + s + f));
    ScanContext full_ctx = context(ScanOptions{20, 0, false}, 1);
    const DirNode full = spelled_out(reference_walk(t.str(), full_ctx));

    for (unsigned threads : {1u, 8u}) {
        bool seen = false;
        // The stop races the walk, which may end first on a busy machine;
        // such a try shows nothing and is made again, a bounded number of times.
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            ScanContext ctx = context(ScanOptions{20, 0, false}, threads);
            std::thread stopper([&] {
                while (ctx.counter->load() < 300 && !ctx.stop->load()) std::this_thread::yield();
                ctx.stop->store(true);
            });
            const DirNode got = spelled_out(walk_dir(t.str(), ctx));
            ctx.stop->store(true);
            stopper.join();
            if (got.error != "已停止") continue;
            seen = true;
            check_stopped(got, full, ctx);
            uint64_t nodes = 0, empty_stopped = 0;
            std::vector<const DirNode*> pending{&got};
            while (!pending.empty()) {
                const DirNode* n = pending.back();
                pending.pop_back();
                nodes += 1;
                // A stopped folder with no children and no files was reached but not read from.
                if (n->error == "已停止" && n->children.empty() && n->files == 0) empty_stopped += 1;
                for (const DirNode& c : n->children) pending.push_back(&c);
            }
            // Every folder counted is in the tree: no subfolder is counted before it is walked.
            EXPECT_EQ(ctx.dirs, nodes) << threads << " threads";
            EXPECT_LE(empty_stopped, threads) << threads << " threads";
        }
        EXPECT_TRUE(seen) << "every walk with " << threads << " threads ended before the stop arrived";
    }
}

TEST(ParallelWalk, ThreadCountFromTheSetting) {
    const unsigned fallback = default_scan_threads();
    EXPECT_GE(fallback, 1u);
    const std::pair<const char*, unsigned> cases[] = {{"1", 1},        {"8", 8},          {"256", 256},
                                                      {"0", fallback}, {"257", fallback}, {"3x", fallback},
                                                      {"", fallback},  {"-2", fallback}};
    // Only whole numbers from 1 to 256 are taken. Zero, 257, trailing characters, empty and
    // negative values all give default_scan_threads().
    for (const auto& [value, expected] : cases) EXPECT_EQ(scan_threads(value), expected) << value;
}

}  // namespace
}  // namespace tw::scan
