// Temporary, Windows build only: the few OpenSSL digest calls that the
// duplicate finder makes, served by platform::Sha256 (CNG), until the finder
// uses platform/hash.hpp itself. Then this folder goes.
#pragma once

#include <algorithm>
#include <optional>

#include "platform/hash.hpp"

#define EVP_MAX_MD_SIZE 64

struct EVP_MD {};
struct EVP_MD_CTX {
    std::optional<tw::platform::Sha256> sha;
};

inline const EVP_MD* EVP_sha256() {
    static const EVP_MD md{};
    return &md;
}
inline EVP_MD_CTX* EVP_MD_CTX_new() { return new EVP_MD_CTX(); }  // owned by the caller's unique_ptr
inline void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { delete ctx; }
inline int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD*, void*) {
    if (ctx->sha) {
        ctx->sha->finish();
        return 1;
    }
    auto sha = tw::platform::Sha256::create();
    if (!sha) return 0;
    ctx->sha.emplace(std::move(*sha));
    return 1;
}
inline int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
    ctx->sha->update(std::string_view(static_cast<const char*>(data), len));
    return 1;
}
inline int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* out, unsigned* len) {
    const tw::platform::Sha256Digest d = ctx->sha->finish();
    std::copy(d.begin(), d.end(), out);
    *len = static_cast<unsigned>(d.size());
    return 1;
}
