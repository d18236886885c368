/*
 * Computes SHA-256 through OpenSSL's EVP digest calls. The context lives in a State behind a
 * unique_ptr, so moves only pass the pointer and State's destructor frees the context.
 */
#include "platform/hash.hpp"

#include <openssl/evp.h>

namespace tw::platform {

struct Sha256::State {
    EVP_MD_CTX* md = nullptr;
    ~State() { EVP_MD_CTX_free(md); }
};

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    state->md = EVP_MD_CTX_new();
    if (!state->md || EVP_DigestInit_ex(state->md, EVP_sha256(), nullptr) != 1)
        return fail("SHA-256 is not available");
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(state_->md, bytes.data(), bytes.size());
}

// A failed finish, or a length other than 32, returns a zeroed digest. The context is set up again
// afterwards, so the object can hash new data.
Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned len = 0;
    unsigned char buf[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(state_->md, buf, &len) == 1 && len == out.size())
        std::copy(buf, buf + len, out.begin());
    EVP_DigestInit_ex(state_->md, EVP_sha256(), nullptr);
    return out;
}

}  // namespace tw::platform
