#pragma once
// SHA-256 of bytes as lower-case hex, as image checksums are usually published.
#include <cstdint>
#include <span>
#include <string>

namespace cobaltix {

// Empty when the digest cannot be computed.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace cobaltix
