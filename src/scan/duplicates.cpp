#include "scan/duplicates.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.hpp"
#include "platform/hash.hpp"
#include "scan/sha256_lanes.hpp"
#include "scan/shared_storage.hpp"

namespace tw::scan {
namespace {

using Digest = platform::Sha256Digest;

// The prefilter reads this much at the start and at the end of a file.
constexpr size_t kSampleBlock = 4096;
// Files up to this length are hashed whole at once: sampling them would
// read most of them anyway.
constexpr uint64_t kWholeAtOnce = uint64_t{64} * 1024;

// A 128-bit fingerprint of the sampled blocks. Files with equal content
// have equal fingerprints; a collision only costs a full read.
struct Fingerprint {
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Fingerprint&) const = default;
};

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

void fold(Fingerprint& f, const char* data, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        f.a = (f.a ^ w) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
        f.b = ((f.b + w) ^ (f.b >> 29)) * 0xBF58476D1CE4E5B9ULL;
    }
    uint64_t tail = len;
    for (; i < len; ++i) tail = (tail << 8) | static_cast<unsigned char>(data[i]);
    f.a = mix(f.a ^ tail);
    f.b = mix(f.b + tail + len);
}

enum class State : uint8_t {
    pending,  // not looked at yet, or cut off by a stop
    dropped,  // gone, not a regular file, too large, unreadable: in no group
    sampled,  // fingerprint known
    unique,   // no other file of its bucket shares its fingerprint
    hashed,   // digest known
};

struct FileWork {
    const Candidate* candidate = nullptr;
    uint32_t bucket = 0;
    State state = State::pending;
    bool large = false;   // counted in skipped_large
    bool remote = false;  // counted in skipped_remote
    uint64_t length = 0;  // the length found on opening
    // The file's identity, read with its metadata.
    uint64_t dev = 0;
    uint64_t ino = 0;
    Fingerprint fingerprint;
    Digest digest{};
};

struct Bucket {
    uint64_t size = 0;
    size_t first = 0;  // its files in `files`, in walk order
    size_t count = 0;
};

// What one hashing thread reuses from file to file.
struct Hasher {
    std::vector<char> buffer = std::vector<char>(kHashBuffer);
    std::optional<platform::Sha256> md = make_digest();

    static std::optional<platform::Sha256> make_digest() {
        auto d = platform::Sha256::create();
        if (!d) return std::nullopt;
        return std::move(*d);
    }
};

// Runs `work(i, hasher)` for i in [0, count) on `threads` threads.
template <class Work>
void run_parallel(size_t count, unsigned threads, Work&& work) {
    std::atomic<size_t> next{0};
    auto loop = [&] {
        Hasher hasher;
        if (!hasher.md) return;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i, hasher);
    };
    const unsigned extra = static_cast<unsigned>(std::min<size_t>(threads, count)) - (count > 0 ? 1 : 0);
    std::vector<std::jthread> helpers;
    for (unsigned t = 0; t < extra; ++t) helpers.emplace_back(loop);
    loop();
}

enum class Outcome { done, failed, stopped };

// Reads the rest of the file into the digest, checking the stop flag before
// every read. Progress counts at most `plan` bytes.
Outcome hash_rest(platform::InputFile& file, Hasher& h, const ScanContext& ctx, uint64_t& plan) {
    for (;;) {
        if (stop_requested(ctx.stop)) return Outcome::stopped;
        auto n = file.read(h.buffer.data(), h.buffer.size());
        if (!n) return Outcome::failed;
        if (*n == 0) return Outcome::done;
        h.md->update(std::string_view(h.buffer.data(), *n));
        const uint64_t counted = std::min<uint64_t>(*n, plan);
        ctx.status->add_hashed(counted);
        plan -= counted;
    }
}

// Whole content, from the start.
Outcome hash_whole(const std::string& path, Hasher& h, const ScanContext& ctx, uint64_t& plan, Digest& out) {
    auto file = platform::open_regular_file(path);
    if (!file) return Outcome::failed;
    const Outcome o = hash_rest(*file, h, ctx, plan);
    // finish() also starts over: a half-read file leaves nothing behind.
    const Digest digest = h.md->finish();
    if (o == Outcome::done) out = digest;
    return o;
}

// First stage for one file: its metadata, then either its whole digest (a
// small file) or the fingerprint of its first and last blocks.
void first_look(FileWork& f, Hasher& h, const ScanContext& ctx, uint64_t bucket_size) {
    uint64_t plan = bucket_size <= kWholeAtOnce ? bucket_size : 2 * kSampleBlock;
    auto give_back_plan = [&] { ctx.status->unplan_bytes(plan); };
    if (stop_requested(ctx.stop)) return;
    const std::string& path = f.candidate->open_path();
    auto meta = platform::stat_path(path);
    // Only regular files are read: a FIFO would block, a device never end.
    if (!meta || !meta->is_regular) {
        f.state = State::dropped;
        return give_back_plan();
    }
    f.dev = meta->dev;
    f.ino = meta->ino;
    // Reading an online-only file would download it.
    if (meta->content_remote) {
        f.remote = true;
        f.state = State::dropped;
        return give_back_plan();
    }
    if (meta->size > kLargeFileLimit) {
        f.large = true;
        f.state = State::dropped;
        return give_back_plan();
    }
    if (meta->size <= kWholeAtOnce) {
        const Outcome o = hash_whole(path, h, ctx, plan, f.digest);
        if (o == Outcome::stopped) return;
        f.state = o == Outcome::done ? State::hashed : State::dropped;
        return give_back_plan();
    }
    auto file = platform::open_regular_file(path, false);
    if (!file) {
        f.state = State::dropped;
        return give_back_plan();
    }
    f.length = file->size();
    Fingerprint fp{mix(f.length), f.length};
    const uint64_t tail_at = f.length > kSampleBlock ? f.length - kSampleBlock : 0;
    for (uint64_t offset : {uint64_t{0}, tail_at}) {
        auto n = file->read_at(h.buffer.data(), kSampleBlock, offset);
        if (!n) {
            f.state = State::dropped;
            return give_back_plan();
        }
        fold(fp, h.buffer.data(), *n);
        const uint64_t counted = std::min<uint64_t>(*n, plan);
        ctx.status->add_hashed(counted);
        plan -= counted;
    }
    f.fingerprint = fp;
    f.state = State::sampled;
    give_back_plan();
}

// Second stage for a file whose fingerprint another file shares.
void full_hash(FileWork& f, Hasher& h, const ScanContext& ctx) {
    uint64_t plan = f.length;
    const Outcome o = hash_whole(f.candidate->open_path(), h, ctx, plan, f.digest);
    if (o == Outcome::stopped) {
        f.state = State::pending;
        return;
    }
    f.state = o == Outcome::done ? State::hashed : State::dropped;
    ctx.status->unplan_bytes(plan);
}

// Second stage with several files per thread, read in turn and hashed side
// by side: each thread keeps up to `lane_count` files open and takes the
// next file from `next` whenever one is done.
constexpr size_t kLaneBuffer = size_t{256} * 1024;
// Lanes per thread: two keep the SHA unit as busy as it gets (measured:
// 1.7 GB/s with one, 2.1 with two, 1.9 with four, whose state no longer
// fits the sixteen vector registers).
constexpr size_t kLanesPerThread = 2;

struct Lane {
    FileWork* work = nullptr;
    platform::InputFile file;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kLaneBuffer + 64);
    size_t have = 0;  // bytes in the buffer
    size_t used = 0;  // of which hashed
    uint64_t fed = 0;
    uint64_t plan = 0;
    bool at_end = false;
    Sha256Lane state{};
};

enum class Refill { ready, finished, failed, stopped };

// Makes a whole block available, or reaches the end of the file.
Refill refill(Lane& l, const ScanContext& ctx) {
    while (l.have - l.used < 64 && !l.at_end) {
        std::memmove(l.buffer.data(), l.buffer.data() + l.used, l.have - l.used);
        l.have -= l.used;
        l.used = 0;
        if (stop_requested(ctx.stop)) return Refill::stopped;
        auto n = l.file.read(reinterpret_cast<char*>(l.buffer.data() + l.have), kLaneBuffer);
        if (!n) return Refill::failed;
        if (*n == 0) l.at_end = true;
        l.have += *n;
        const uint64_t counted = std::min<uint64_t>(*n, l.plan);
        ctx.status->add_hashed(counted);
        l.plan -= counted;
    }
    return l.have - l.used < 64 ? Refill::finished : Refill::ready;
}

void hash_in_lanes(const std::vector<FileWork*>& files, std::atomic<size_t>& next, size_t lane_count,
                   const ScanContext& ctx) {
    std::array<Lane, kMaxLanes> lanes;
    size_t active = 0;
    auto retire = [&](size_t k) {
        lanes[k].file = platform::InputFile();
        std::swap(lanes[k], lanes[active - 1]);
        --active;
    };
    for (;;) {
        while (active < lane_count) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size()) break;
            FileWork& f = *files[i];
            auto file = platform::open_regular_file(f.candidate->open_path());
            if (!file) {
                f.state = State::dropped;
                ctx.status->unplan_bytes(f.length);
                continue;
            }
            Lane& l = lanes[active++];
            l.work = &f;
            l.file = std::move(*file);
            l.have = l.used = 0;
            l.fed = 0;
            l.plan = f.length;
            l.at_end = false;
            sha256_start(l.state);
        }
        if (active == 0) return;
        for (size_t k = 0; k < active;) {
            Lane& l = lanes[k];
            const Refill r = refill(l, ctx);
            if (r == Refill::ready) {
                ++k;
                continue;
            }
            if (r == Refill::finished) {
                const size_t tail = l.have - l.used;
                sha256_finish(l.state, l.buffer.data() + l.used, tail, l.fed + tail, l.work->digest.data());
                l.work->state = State::hashed;
            } else {
                l.work->state = r == Refill::stopped ? State::pending : State::dropped;
            }
            if (r != Refill::stopped) ctx.status->unplan_bytes(l.plan);
            retire(k);
        }
        if (active == 0) continue;
        size_t blocks = SIZE_MAX;
        std::array<Sha256Lane*, kMaxLanes> states{};
        std::array<const unsigned char*, kMaxLanes> data{};
        for (size_t k = 0; k < active; ++k) {
            blocks = std::min(blocks, (lanes[k].have - lanes[k].used) / 64);
            states[k] = &lanes[k].state;
            data[k] = lanes[k].buffer.data() + lanes[k].used;
        }
        sha256_blocks(states.data(), data.data(), active, blocks);
        for (size_t k = 0; k < active; ++k) {
            lanes[k].used += blocks * 64;
            lanes[k].fed += blocks * 64;
        }
    }
}

// Marks the sampled files of a bucket whose fingerprint no other file has;
// answers the bytes the rest will cost to hash.
uint64_t single_out(std::vector<FileWork>& files, const Bucket& b) {
    uint64_t planned = 0;
    for (size_t i = b.first; i < b.first + b.count; ++i) {
        FileWork& f = files[i];
        if (f.state != State::sampled) continue;
        bool shared = false;
        for (size_t j = b.first; j < b.first + b.count && !shared; ++j)
            shared = j != i && files[j].state == State::sampled && files[j].length == f.length &&
                     files[j].fingerprint == f.fingerprint;
        if (!shared) {
            f.state = State::unique;
        } else {
            planned += f.length;
        }
    }
    return planned;
}

// Buckets with many files compare fingerprints through a map.
uint64_t single_out_large(std::vector<FileWork>& files, const Bucket& b) {
    struct KeyHash {
        size_t operator()(const std::pair<uint64_t, Fingerprint>& k) const noexcept {
            return static_cast<size_t>(mix(k.first ^ k.second.a) ^ k.second.b);
        }
    };
    std::unordered_map<std::pair<uint64_t, Fingerprint>, size_t, KeyHash> seen;
    for (size_t i = b.first; i < b.first + b.count; ++i)
        if (files[i].state == State::sampled) seen[{files[i].length, files[i].fingerprint}] += 1;
    uint64_t planned = 0;
    for (size_t i = b.first; i < b.first + b.count; ++i) {
        FileWork& f = files[i];
        if (f.state != State::sampled) continue;
        if (seen[{f.length, f.fingerprint}] < 2) {
            f.state = State::unique;
        } else {
            planned += f.length;
        }
    }
    return planned;
}

// Where each copy's data lies; nothing for a copy that cannot be opened.
std::vector<std::vector<platform::Extent>> copy_extents(const std::vector<const FileWork*>& copies) {
    std::vector<std::vector<platform::Extent>> out;
    out.reserve(copies.size());
    for (const FileWork* f : copies) {
        auto file = platform::open_regular_file(f->candidate->open_path(), false);
        out.push_back(file ? file->extents() : std::vector<platform::Extent>{});
    }
    return out;
}

// The groups of one bucket, digests in the order first met.
void collect_groups(const std::vector<FileWork>& files, const Bucket& b, std::vector<DupGroup>& out) {
    std::vector<std::pair<Digest, std::vector<const FileWork*>>> by_digest;
    std::unordered_map<std::string_view, size_t> index;
    by_digest.reserve(b.count);
    for (size_t i = b.first; i < b.first + b.count; ++i) {
        const FileWork& f = files[i];
        if (f.state != State::hashed) continue;
        const std::string_view key(reinterpret_cast<const char*>(f.digest.data()), f.digest.size());
        auto [it, fresh] = index.try_emplace(key, by_digest.size());
        if (fresh) by_digest.emplace_back(f.digest, std::vector<const FileWork*>{});
        by_digest[it->second].second.push_back(&f);
    }
    for (auto& [digest, copies] : by_digest) {
        if (copies.size() < 2) continue;
        const uint64_t count = copies.size();
        // Copies that share their storage free nothing when removed.
        const uint64_t shared = b.size == 0 ? 0 : copies_sharing_storage(copy_extents(copies));
        std::vector<std::string> paths;
        paths.reserve(copies.size());
        for (const FileWork* f : copies) paths.push_back(f->candidate->path);
        out.push_back(DupGroup{b.size, platform::hex_digest(digest), count, b.size * (count - 1 - shared),
                               std::move(paths), shared});
    }
}

// One file met as several candidates where the listing told no identity
// (Windows: hard links, overlapping roots): the first in walk order stays,
// the others are dropped by the identity read on opening, as a second path
// to a file is no second copy.
void drop_repeated_files(std::vector<FileWork>& files, const Bucket& b) {
    std::unordered_set<FileId, FileIdHash> seen;
    for (size_t i = b.first; i < b.first + b.count; ++i) {
        FileWork& f = files[i];
        if (f.candidate->id != FileId{} || f.state == State::dropped || f.state == State::pending) continue;
        if (!seen.insert(FileId{f.dev, f.ino}).second) f.state = State::dropped;
    }
}

bool bucket_settled(const std::vector<FileWork>& files, const Bucket& b) {
    for (size_t i = b.first; i < b.first + b.count; ++i)
        if (files[i].state == State::pending || files[i].state == State::sampled) return false;
    return true;
}

}  // namespace

std::vector<DupGroup> find_duplicates(ScanContext& ctx) {
    std::vector<DupGroup> groups;
    const unsigned threads = std::max(1u, ctx.threads);

    // Sizes shared by two or more candidates, in the map's own order.
    std::vector<Bucket> buckets;
    std::vector<FileWork> files;
    // The plan announced before anything is read: every sample and small
    // file, and every large file whole, as if each matched another. Stage 1
    // takes back what it rules out, so the plan only shrinks while the bytes
    // read only grow, and the fraction read runs from 0 to 100 % once.
    uint64_t first_plan = 0;
    uint64_t whole_plan = 0;
    std::unordered_set<FileId, FileIdHash> seen;
    for (const auto& [size, paths] : ctx.candidates) {
        if (paths.size() < 2) continue;
        // One file reached by several paths (overlapping roots, hard links)
        // is one candidate: the path met first. It is no copy of itself.
        seen.clear();
        const size_t first = files.size();
        for (const Candidate& c : paths) {
            if (c.id != FileId{} && !seen.insert(c.id).second) continue;
            FileWork f;
            f.candidate = &c;
            f.bucket = static_cast<uint32_t>(buckets.size());
            files.push_back(f);
        }
        const size_t count = files.size() - first;
        if (count < 2) {
            files.resize(first);
            continue;
        }
        buckets.push_back(Bucket{size, first, count});
        first_plan += count * (size <= kWholeAtOnce ? size : 2 * kSampleBlock);
        if (size > kWholeAtOnce) whole_plan += count * size;
    }
    if (files.empty()) return groups;

    // Stage 1: metadata and samples (small files: their digest).
    ctx.status->plan_bytes(first_plan + whole_plan);
    run_parallel(files.size(), threads,
                 [&](size_t i, Hasher& h) { first_look(files[i], h, ctx, buckets[files[i].bucket].size); });
    for (const FileWork& f : files) {
        ctx.skipped_large += f.large ? 1 : 0;
        ctx.skipped_remote += f.remote ? 1 : 0;
    }

    for (const Bucket& b : buckets) drop_repeated_files(files, b);

    // Stage 2: whole content of the files whose samples match another's.
    if (!stop_requested(ctx.stop)) {
        uint64_t second_plan = 0;
        for (const Bucket& b : buckets)
            second_plan += b.count > 64 ? single_out_large(files, b) : single_out(files, b);
        // In one step, so that no report sees the plan half changed. (A
        // file that grew since the walk can make it more than announced.)
        if (second_plan >= whole_plan)
            ctx.status->plan_bytes(second_plan - whole_plan);
        else
            ctx.status->unplan_bytes(whole_plan - second_plan);
        std::vector<FileWork*> again;
        for (FileWork& f : files)
            if (f.state == State::sampled) again.push_back(&f);
        // Longest first, so that no thread is left with a long file at the end.
        std::stable_sort(again.begin(), again.end(),
                         [](const FileWork* a, const FileWork* b) { return a->length > b->length; });
        if (sha256_lanes_available()) {
            // The files are shared out over the threads first; a thread
            // takes several side by side when there are more files than threads.
            std::atomic<size_t> next{0};
            const size_t n = std::min<size_t>(threads, again.size());
            const size_t lane_count = n == 0 ? 1 : std::min(kLanesPerThread, (again.size() + n - 1) / n);
            std::vector<std::jthread> helpers;
            for (size_t t = 1; t < n; ++t)
                helpers.emplace_back([&] { hash_in_lanes(again, next, lane_count, ctx); });
            hash_in_lanes(again, next, lane_count, ctx);
        } else {
            run_parallel(again.size(), threads, [&](size_t i, Hasher& h) { full_hash(*again[i], h, ctx); });
        }
    }

    const bool stopped = stop_requested(ctx.stop);
    for (const Bucket& b : buckets) {
        // After a stop, only buckets whose files were all looked at count.
        if (stopped && !bucket_settled(files, b)) continue;
        collect_groups(files, b, groups);
    }
    if (stopped) return groups;
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
    return groups;
}

}  // namespace tw::scan
