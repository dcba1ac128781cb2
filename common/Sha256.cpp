#include "common/Sha256.h"

#include <openssl/evp.h>

#include <cctype>

#include "common/HexText.h"

namespace cobaltix {

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
  std::string hex = ToHex(std::span<const uint8_t>(digest, digestLength));
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace cobaltix
