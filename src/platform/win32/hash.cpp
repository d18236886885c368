/*
 * Computes SHA-256 through the system's CNG provider. create opens the algorithm and one reusable
 * hash object, held in State; update feeds data and finish writes the digest, after which the same
 * object starts a new hash. A moved-from Sha256 holds no State, so update and finish must only be
 * called on one that came from create.
 */
#include "platform/hash.hpp"

#include <windows.h>
// After windows.h, whose types they use:
#include <bcrypt.h>

#include "platform/win32/wide.hpp"

namespace tw::platform {

// A reusable hash object: BCryptFinishHash leaves it ready for the next
// input.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        // The hash is destroyed before the provider it was created from.
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Result<Sha256> Sha256::create() {
    auto state = std::make_unique<State>();
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // A negative NTSTATUS is a failure; the hash object is created only when the provider opened.
    if (status >= 0)
        status = ::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0,
                                    BCRYPT_HASH_REUSABLE_FLAG);
    if (status < 0) return fail("SHA-256 is not available (status " + std::to_string(status) + ")");
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // Each call takes at most 0x40000000 bytes so the count fits a ULONG; 3 GiB of input takes
        // three calls.
        const ULONG n = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
        ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
        bytes.remove_prefix(n);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
    return out;
}

}  // namespace tw::platform
