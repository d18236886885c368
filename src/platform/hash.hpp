// SHA-256 (FIPS 180-4) through the system's own implementation: OpenSSL's
// EVP on POSIX (it uses the CPU's SHA instructions), CNG (BCrypt) on
// Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

using Sha256Digest = std::array<uint8_t, 32>;

// An incremental SHA-256 computation. After finish() it starts over, so
// one context serves many inputs.
class Sha256 {
public:
    // Fails only when the system cannot provide the algorithm.
    static Result<Sha256> create();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed since the start (or the last finish).
    Sha256Digest finish();

private:
    struct State;
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// 64 lower-case hexadecimal digits, high nibble first.
std::string hex_digest(const Sha256Digest& digest);

// HMAC-SHA256 (RFC 2104) of `message` under `key`.
Result<Sha256Digest> hmac_sha256(std::string_view key, std::string_view message);

}  // namespace tw::platform
