#pragma once
// SHA-256 of bytes as lower-case hex, as image checksums are usually published, and the
// HMAC built on it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/Result.h"

namespace cobaltix {

// libcrypto is opened on the first digest (CCryptoApi). When it cannot be, or the digest
// fails, `hex` is left empty and the result says why: a caller must not let an empty hex
// stand for "no data" or compare it with anything.
LibraryResult Sha256Hex(std::span<const uint8_t> bytes, std::string& hex);

// HMAC-SHA-256 (RFC 2104) of `message` keyed by `key`. Fails as Sha256Hex does; `mac` is
// then zero.
inline constexpr size_t kHmacSha256Bytes = 32;
LibraryResult HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                         std::span<uint8_t, kHmacSha256Bytes> mac);

}  // namespace cobaltix
