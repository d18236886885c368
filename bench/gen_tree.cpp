// Builds a deterministic file tree for the scan benchmark.
//
//   gen_tree ROOT FILES FOLDERS SEED
//
// ROOT must not exist yet. The shape is planned in memory first, from one
// fixed-seed generator, so the same arguments always give the same tree:
//   - folders hang off each other by preferential attachment (a folder that
//     already has subfolders is likelier to get more), with a depth cap, so a
//     few folders are wide and most are small;
//   - a handful of node_modules-style chains go down to depth 20;
//   - a few folders hold thousands of files each, the rest of the files are
//     spread with a log-normal weight, so most folders hold a few files;
//   - sizes are mostly small with a long tail, plus groups of equal-sized
//     multi-MiB files and a few files of hundreds of MB.
// Files are sparse: they are created empty and given their length with
// ftruncate, so the tree costs inodes, not data blocks. A few symlinks (to
// files, to folders, dangling, and one pointing back up) are added at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// splitmix64: tiny, fast, and the same on every platform (unlike the
// standard library's distributions).
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Uniform in [lo, hi].
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }
    double normal() {
        double u1 = unit();
        double u2 = unit();
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }
    double lognormal(double median, double sigma) { return median * std::exp(sigma * normal()); }
};

const char* const kWords[] = {
    "src",         "lib",       "include",   "test",   "tests",      "docs",     "assets",    "images",
    "img",         "icons",     "fonts",     "build",  "dist",       "out",      "cache",     "tmp",
    "config",      "scripts",   "tools",     "vendor", "packages",   "modules",  "core",      "util",
    "utils",       "common",    "shared",    "data",   "backup",     "archive",  "photos",    "music",
    "videos",      "downloads", "projects",  "work",   "personal",   "invoices", "reports",   "notes",
    "drafts",      "old",       "new",       "final",  "release",    "debug",    "logs",      "site",
    "public",      "static",    "templates", "locale", "i18n",       "themes",   "plugins",   "extensions",
    "android",     "ios",       "web",       "server", "client",     "api",      "models",    "views",
    "controllers", "handlers",  "routes",    "schema", "migrations", "fixtures", "samples",   "examples",
    "benchmark",   "profile",   "render",    "engine", "parser",     "lexer",    "network",   "storage",
    "index",       "main",      "app",       "setup",  "readme",     "license",  "changelog", "makefile",
    "thumbnail",   "holiday",   "summer",    "winter", "family",     "wedding",  "birthday",  "trip",
    "invoice",     "statement", "contract",  "letter", "resume",     "budget",   "meeting",   "minutes",
    "screenshot",  "recording", "export",    "import", "snapshot",   "dump",     "result",    "output",
    "alpha",       "beta",      "gamma",     "delta",  "kernel",     "driver",   "firmware",  "module",
    "widget",      "button",    "dialog",    "window", "layout",     "style",    "colors",    "palette",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char* const kPackages[] = {"lodash",         "react",           "debug",           "ms",
                                 "semver",         "chalk",           "commander",       "glob",
                                 "minimatch",      "brace-expansion", "balanced-match",  "inherits",
                                 "once",           "wrappy",          "readable-stream", "safe-buffer",
                                 "string_decoder", "util-deprecate"};
constexpr size_t kPackageCount = sizeof(kPackages) / sizeof(kPackages[0]);

// Extensions, roughly weighted by how often they turn up (repeats raise the odds).
const char* const kExtensions[] = {
    ".txt",  ".txt",  ".md",  ".c",    ".h",   ".h",   ".cpp",  ".hpp",    ".js",   ".js",  ".js",   ".ts",
    ".json", ".json", ".py",  ".py",   ".rs",  ".go",  ".java", ".class",  ".o",    ".so",  ".a",    ".html",
    ".css",  ".svg",  ".png", ".png",  ".jpg", ".jpg", ".jpeg", ".gif",    ".webp", ".pdf", ".docx", ".xlsx",
    ".csv",  ".xml",  ".yml", ".toml", ".ini", ".log", ".log",  ".gz",     ".zip",  ".tar", ".mp3",  ".flac",
    ".mp4",  ".mkv",  ".mov", ".iso",  ".bin", ".dat", ".db",   ".sqlite", ".bak",  "",     "",      ".sh",
};
constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

const char kSeparators[] = {'_', '-', '.', ' '};

std::string word(Rng& rng) { return kWords[rng.below(kWordCount)]; }

// A base name of realistic length: usually one or two words, sometimes a
// number, now and then a long title of several words.
std::string base_name(Rng& rng) {
    std::string name = word(rng);
    const double r = rng.unit();
    if (r < 0.01) {
        const char sep = rng.chance(0.5) ? ' ' : '_';
        for (uint64_t i = rng.between(4, 10); i > 0; --i) {
            name += sep;
            name += word(rng);
        }
    } else if (r < 0.45) {
        name += kSeparators[rng.below(rng.chance(0.95) ? 3 : 4)];
        name += word(rng);
    }
    if (rng.chance(0.35)) {
        name += rng.chance(0.5) ? '_' : '-';
        name += std::to_string(rng.below(rng.chance(0.8) ? 100 : 100000));
    }
    if (rng.chance(0.05)) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// Makes `name` unique in `taken` by adding a counter before the extension.
std::string unique_name(std::string stem, const std::string& ext, std::unordered_set<std::string>& taken) {
    std::string name = stem + ext;
    for (unsigned n = 2; !taken.insert(name).second; ++n) name = stem + " (" + std::to_string(n) + ")" + ext;
    return name;
}

struct Folder {
    uint32_t parent;
    uint32_t depth;
    std::string name;
    uint64_t files = 0;
    std::unordered_set<std::string> taken;  // names of subfolders, so siblings differ
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "gen_tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: gen_tree ROOT FILES FOLDERS SEED\n");
        return 2;
    }
    const std::string root = argv[1];
    const uint64_t total_files = std::strtoull(argv[2], nullptr, 10);
    const uint64_t total_folders = std::max<uint64_t>(std::strtoull(argv[3], nullptr, 10), 2);
    Rng rng{std::strtoull(argv[4], nullptr, 10)};
    const auto started = std::chrono::steady_clock::now();

    // ---- Folders -------------------------------------------------------
    constexpr uint32_t kMaxAttachDepth = 12;  // ordinary folders stop here; the chains go deeper
    std::vector<Folder> folders;
    folders.reserve(total_folders);
    folders.push_back(Folder{0, 0, "", 0, {}});

    auto add_folder = [&](uint32_t parent, std::string stem) {
        std::string name = unique_name(std::move(stem), "", folders[parent].taken);
        const uint32_t depth = folders[parent].depth + 1;
        folders.push_back(Folder{parent, depth, std::move(name), 0, {}});
        return static_cast<uint32_t>(folders.size() - 1);
    };

    // Chains take about 2% of the folders, 10 chains per 100,000 folders.
    const uint64_t chain_count = std::max<uint64_t>(2, total_folders / 10000);
    const uint64_t attached_folders = total_folders - std::min<uint64_t>(total_folders - 1, chain_count * 20);

    // Each folder holds one ticket, plus one per subfolder: picking a ticket
    // at random is picking a parent in proportion to its fan-out.
    std::vector<uint32_t> tickets{0};
    while (folders.size() < attached_folders) {
        uint32_t parent = tickets[rng.below(tickets.size())];
        while (folders[parent].depth >= kMaxAttachDepth) parent = folders[parent].parent;
        const uint32_t child = add_folder(parent, base_name(rng));
        tickets.push_back(parent);
        tickets.push_back(child);
    }
    std::vector<uint32_t>().swap(tickets);

    // Deep chains: project/node_modules/pkg/node_modules/pkg/... down to depth 14..20.
    for (uint64_t c = 0; c < chain_count && folders.size() < total_folders; ++c) {
        uint32_t at = static_cast<uint32_t>(rng.below(folders.size()));
        while (folders[at].depth > 4) at = folders[at].parent;
        const uint32_t bottom = static_cast<uint32_t>(rng.between(14, 20));
        while (folders[at].depth < bottom && folders.size() < total_folders) {
            const bool modules = folders[at].name != "node_modules";
            at = add_folder(
                at, modules ? std::string("node_modules") : std::string(kPackages[rng.below(kPackageCount)]));
        }
    }
    while (folders.size() < total_folders) {
        uint32_t parent = static_cast<uint32_t>(rng.below(folders.size()));
        while (folders[parent].depth >= kMaxAttachDepth) parent = folders[parent].parent;
        add_folder(parent, base_name(rng));
    }

    // ---- Files per folder ---------------------------------------------------
    // A few wide folders (photo dumps, caches) take up to 15% of the files.
    uint64_t wide_budget = total_files * 15 / 100;
    const uint64_t wide_count = std::max<uint64_t>(1, total_folders / 5000);
    for (uint64_t w = 0; w < wide_count && wide_budget >= 1000; ++w) {
        const uint64_t n = std::min<uint64_t>(wide_budget, rng.between(1000, 8000));
        folders[1 + rng.below(folders.size() - 1)].files += n;
        wide_budget -= n;
    }
    uint64_t spread = total_files * 85 / 100 + wide_budget;
    // The rest is shared out by log-normal weights, so most folders hold a handful.
    std::vector<double> weight(folders.size());
    double weight_sum = 0;
    for (auto& w : weight) weight_sum += (w = rng.lognormal(1.0, 1.3));
    for (size_t i = 0; i < folders.size(); ++i) {
        const auto n =
            static_cast<uint64_t>(std::floor(weight[i] / weight_sum * static_cast<double>(spread)));
        folders[i].files += n;
    }
    uint64_t planned = 0;
    for (const auto& f : folders) planned += f.files;
    while (planned < total_files) {
        folders[rng.below(folders.size())].files += 1;
        ++planned;
    }
    std::vector<double>().swap(weight);

    // ---- Special sizes --------------------------------------------------------
    // Keyed by the file's position in creation order.
    std::unordered_map<uint64_t, uint64_t> special;
    const uint64_t MiB = 1024 * 1024;
    if (total_files > 0) {
        const uint64_t groups = std::max<uint64_t>(5, total_files / 5000);
        for (uint64_t g = 0; g < groups; ++g) {
            const uint64_t size = rng.between(2 * MiB, 12 * MiB);
            for (uint64_t k = rng.between(2, 4); k > 0; --k) special[rng.below(total_files)] = size;
        }
        for (int h = 0; h < 6; ++h) special[rng.below(total_files)] = rng.between(100, 900) * 1000 * 1000;
    }

    // ---- Create ----------------------------------------------------------------
    std::vector<std::string> paths(folders.size());
    paths[0] = root;
    if (mkdir(root.c_str(), 0755) != 0) die("mkdir " + root);
    uint64_t file_index = 0;
    uint64_t apparent = 0;
    uint64_t widest = 0;
    uint32_t deepest = 0;
    std::unordered_set<std::string> names;
    for (size_t i = 0; i < folders.size(); ++i) {
        Folder& f = folders[i];
        if (i > 0) {
            paths[i] = paths[f.parent] + "/" + f.name;
            if (mkdir(paths[i].c_str(), 0755) != 0) die("mkdir " + paths[i]);
        }
        deepest = std::max(deepest, f.depth);
        widest = std::max(widest, f.files);
        if (f.files == 0) continue;
        const int dir = open(paths[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) die("open " + paths[i]);
        names.clear();
        names.insert(f.taken.begin(), f.taken.end());
        for (uint64_t n = 0; n < f.files; ++n, ++file_index) {
            const std::string name =
                unique_name(base_name(rng), kExtensions[rng.below(kExtensionCount)], names);
            uint64_t size = 0;
            if (auto s = special.find(file_index); s != special.end()) {
                size = s->second;
            } else if (!rng.chance(0.03)) {
                size = static_cast<uint64_t>(std::min(rng.lognormal(3000.0, 2.0), 64.0 * MiB));
            }
            const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) die("create " + paths[i] + "/" + name);
            if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
                die("ftruncate " + paths[i] + "/" + name);
            close(fd);
            apparent += size;
        }
        close(dir);
        std::unordered_set<std::string>().swap(f.taken);
    }

    // ---- Symlinks ---------------------------------------------------------------
    const uint64_t link_count = std::max<uint64_t>(5, total_files / 20000);
    for (uint64_t l = 0; l < link_count; ++l) {
        const size_t at = rng.below(folders.size());
        std::string target;
        switch (l % 5) {
            case 0:
                target = "../";
                break;  // back up the tree
            case 1:
                target = "missing-" + word(rng) + ".txt";
                break;  // dangling
            case 2:
                target = "/etc/hostname";
                break;  // absolute, outside the tree
            default:
                target = folders[at].depth > 0 ? "../" + folders[at].name : ".";
                break;
        }
        const std::string link = paths[at] + "/link-" + std::to_string(l) + "-" + word(rng);
        if (symlink(target.c_str(), link.c_str()) != 0) die("symlink " + link);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr,
                 "gen_tree: %llu files, %zu folders, %llu symlinks, depth %u, widest folder %llu files, "
                 "%.1f GiB apparent, %.1f s\n",
                 static_cast<unsigned long long>(file_index), folders.size(),
                 static_cast<unsigned long long>(link_count), deepest,
                 static_cast<unsigned long long>(widest), static_cast<double>(apparent) / (1024.0 * MiB),
                 seconds);
    return 0;
}
