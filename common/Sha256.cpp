/*
 * Computes SHA-256 digests and the HMAC built on them, both through the one CCryptoApi instance.
 * HmacSha256 hashes the padded key with the message, then the key padded differently with that
 * first digest; a failed digest ends the work and its result goes to the caller.
 */
#include "common/Sha256.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "common/CCryptoApi.h"
#include "common/HexText.h"

namespace cobaltix {

namespace {

constexpr size_t kSha256BlockBytes = 64;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

}  // namespace

LibraryResult Sha256Hex(std::span<const uint8_t> bytes, std::string& hex) {
  hex.clear();
  std::array<uint8_t, CCryptoApi::kSha256Bytes> digest{};
  LibraryResult result = CCryptoApi::Instance().Sha256(bytes, digest);
  if (result.Failed()) return result;
  hex = ToHex(digest);
  // Lower case is made sure of here, whichever case ToHex writes.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

LibraryResult HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message,
                         std::span<uint8_t, kHmacSha256Bytes> mac) {
  std::fill(mac.begin(), mac.end(), 0);
  CCryptoApi& crypto = CCryptoApi::Instance();
  // A key longer than a block is replaced by its digest; a shorter one is padded with zeros.
  std::array<uint8_t, kSha256BlockBytes> block{};
  if (key.size() > block.size()) {
    std::array<uint8_t, CCryptoApi::kSha256Bytes> digest{};
    if (LibraryResult r = crypto.Sha256(key, digest); r.Failed()) return r;
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    // The 16-byte key from AppSpecificMachineId fills bytes 0 to 15 and leaves 48 zeros behind it.
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::vector<uint8_t> inner(block.size() + message.size());
  for (size_t i = 0; i < block.size(); ++i) inner[i] = block[i] ^ kInnerPad;
  std::copy(message.begin(), message.end(), inner.begin() + block.size());
  std::array<uint8_t, kSha256BlockBytes + CCryptoApi::kSha256Bytes> outer{};
  for (size_t i = 0; i < block.size(); ++i) outer[i] = block[i] ^ kOuterPad;
  // The inner digest is written straight into bytes 64 to 95 of outer, behind the padded key, so
  // the last call hashes 96 bytes in one piece.
  if (LibraryResult r = crypto.Sha256(
          inner, std::span<uint8_t, CCryptoApi::kSha256Bytes>(outer.data() + block.size(), CCryptoApi::kSha256Bytes));
      r.Failed()) {
    return r;
  }
  return crypto.Sha256(outer, mac);
}

}  // namespace cobaltix
