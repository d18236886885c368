#include "scan/duplicates.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/files.hpp"

namespace tw::scan {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string to_hex(const unsigned char* bytes, unsigned len) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (unsigned i = 0; i < len; ++i) {
        out[2 * i] = hex[bytes[i] >> 4];
        out[2 * i + 1] = hex[bytes[i] & 15];
    }
    return out;
}

enum class HashOutcome { done, passed_over, stopped };

// SHA-256 of the whole file, checking the stop flag before every read.
HashOutcome hash_file(const std::string& path, const AppCancel& stop, std::vector<char>& buffer,
                      EVP_MD_CTX* md, std::string& digest) {
    auto file = platform::open_regular_file(path);
    if (!file) return HashOutcome::passed_over;
    if (EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) return HashOutcome::passed_over;
    for (;;) {
        if (stop_requested(stop)) return HashOutcome::stopped;
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return HashOutcome::passed_over;
        if (*n == 0) break;
        EVP_DigestUpdate(md, buffer.data(), *n);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(md, out, &len) != 1) return HashOutcome::passed_over;
    digest = to_hex(out, len);
    return HashOutcome::done;
}

}  // namespace

std::vector<DupGroup> find_duplicates(ScanContext& ctx) {
    std::vector<DupGroup> groups;
    std::vector<char> buffer(kHashBuffer);
    DigestContext md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!md) return groups;

    for (auto& [size, paths] : ctx.candidates) {
        if (paths.size() < 2) continue;
        // Digest → paths, in the order the digests were first seen.
        std::unordered_map<std::string, size_t> index;
        std::vector<std::pair<std::string, std::vector<std::string>>> by_digest;
        for (const Candidate& c : paths) {
            if (stop_requested(ctx.stop)) return groups;
            auto meta = platform::stat_path(c.open_path());
            // Only regular files are read: a FIFO would block, a device never end.
            if (!meta || !meta->is_regular) continue;
            if (meta->size > kLargeFileLimit) {
                ctx.skipped_large += 1;
                continue;
            }
            std::string digest;
            if (hash_file(c.open_path(), ctx.stop, buffer, md.get(), digest) != HashOutcome::done) continue;
            auto [it, fresh] = index.try_emplace(digest, by_digest.size());
            if (fresh) by_digest.emplace_back(std::move(digest), std::vector<std::string>{});
            by_digest[it->second].second.push_back(c.path);
        }
        for (auto& [digest, group_paths] : by_digest) {
            if (group_paths.size() < 2) continue;
            const uint64_t count = group_paths.size();
            groups.push_back(DupGroup{size, std::move(digest), count, size * (count - 1), std::move(group_paths)});
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.wasted > b.wasted; });
    return groups;
}

}  // namespace tw::scan
