// Builds a deterministic set of files with real content for the duplicate
// benchmark.
//
//   gen_dups ROOT SEED
//
// ROOT must not exist yet. Contents come from a fixed-seed generator, each
// distinct content from its own stream, so the same arguments always give
// the same bytes. Spread over a few dozen folders:
//   - 1,800 files of 16 KiB to 1 MiB with contents of their own (ignored by a
//     search for files of at least 4 MiB, but walked);
//   - 40 groups of 2 to 4 identical files of 4 to 8 MiB;
//   - 20 pairs of equal size differing only in the first byte, 20 pairs
//     differing only in the last byte;
//   - 30 files of 4 to 8 MiB with sizes of their own;
//   - one identical pair of 64 MiB.
// Prints the number of files, bytes and true groups to stderr.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "gen_dups: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

constexpr uint64_t MiB = 1024 * 1024;

class Maker {
public:
    Maker(std::string root, uint64_t seed) : root_(std::move(root)), rng_{seed} {
        if (mkdir(root_.c_str(), 0755) != 0) die("mkdir " + root_);
        for (int i = 0; i < 40; ++i) {
            folders_.push_back(root_ + "/folder-" + std::to_string(i));
            if (mkdir(folders_.back().c_str(), 0755) != 0) die("mkdir " + folders_.back());
        }
    }

    // A size no other file of the set has.
    uint64_t fresh_size(uint64_t lo, uint64_t hi) {
        for (;;) {
            const uint64_t s = rng_.between(lo, hi);
            if (sizes_.insert(s).second) return s;
        }
    }

    // Writes `size` bytes of content stream `stream`; `flip` (if below size)
    // is the offset of one byte changed from the stream.
    void write(uint64_t size, uint64_t stream, uint64_t flip = UINT64_MAX) {
        const std::string path =
            folders_[rng_.next() % folders_.size()] + "/file-" + std::to_string(count_++) + ".bin";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) die("create " + path);
        Rng content{stream * 0x2545F4914F6CDD1DULL + 12345};
        std::vector<uint64_t> block(MiB / 8);
        for (uint64_t done = 0; done < size;) {
            for (uint64_t& w : block) w = content.next();
            const uint64_t n = std::min<uint64_t>(MiB, size - done);
            auto* bytes = reinterpret_cast<unsigned char*>(block.data());
            if (flip >= done && flip < done + n) bytes[flip - done] ^= 0x5a;
            if (::write(fd, bytes, n) != static_cast<ssize_t>(n)) die("write " + path);
            done += n;
        }
        close(fd);
        bytes_ += size;
    }

    uint64_t next_stream() { return streams_++; }
    uint64_t random(uint64_t lo, uint64_t hi) { return rng_.between(lo, hi); }
    uint64_t files() const { return count_; }
    uint64_t bytes() const { return bytes_; }

private:
    std::string root_;
    Rng rng_;
    std::vector<std::string> folders_;
    std::set<uint64_t> sizes_;
    uint64_t count_ = 0;
    uint64_t bytes_ = 0;
    uint64_t streams_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_dups ROOT SEED\n");
        return 2;
    }
    Maker m(argv[1], std::strtoull(argv[2], nullptr, 10));
    for (int i = 0; i < 1800; ++i) m.write(m.fresh_size(16 * 1024, MiB), m.next_stream());
    int groups = 0;
    for (int g = 0; g < 40; ++g, ++groups) {
        const uint64_t size = m.fresh_size(4 * MiB, 8 * MiB);
        const uint64_t stream = m.next_stream();
        for (uint64_t k = m.random(2, 4); k > 0; --k) m.write(size, stream);
    }
    for (int p = 0; p < 40; ++p) {
        const uint64_t size = m.fresh_size(4 * MiB, 8 * MiB);
        const uint64_t stream = m.next_stream();
        m.write(size, stream);
        m.write(size, stream, p < 20 ? 0 : size - 1);
    }
    for (int i = 0; i < 30; ++i) m.write(m.fresh_size(4 * MiB, 8 * MiB), m.next_stream());
    const uint64_t stream = m.next_stream();
    m.write(64 * MiB, stream);
    m.write(64 * MiB, stream);
    ++groups;
    std::fprintf(stderr, "gen_dups: %llu files, %.2f GB, %d groups of identical files\n",
                 static_cast<unsigned long long>(m.files()), static_cast<double>(m.bytes()) / 1e9, groups);
    return 0;
}
