// The fixtures that write and read plain files: the same on every system.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/fixture.hpp"

namespace tw::test {

void write_file(const fs::path& p, uint64_t size, char fill) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::string chunk(64 * 1024, fill);
    while (size > 0) {
        const uint64_t n = std::min<uint64_t>(size, chunk.size());
        f.write(chunk.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
    if (!f) throw std::runtime_error("write failed: " + p.string());
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tw::test
