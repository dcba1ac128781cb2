#pragma once
// SHA-256 of bytes as lower-case hex, as image checksums are usually published.
#include <cstdint>
#include <span>
#include <string>

#include "common/Result.h"

namespace cobaltix {

// libcrypto is opened on the first digest (CCryptoApi). When it cannot be, or the digest
// fails, `hex` is left empty and the result says why: a caller must not let an empty hex
// stand for "no data" or compare it with anything.
LibraryResult Sha256Hex(std::span<const uint8_t> bytes, std::string& hex);

}  // namespace cobaltix
