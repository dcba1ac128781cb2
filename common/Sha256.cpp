#include "common/Sha256.h"

#include <array>
#include <cctype>

#include "common/CCryptoApi.h"
#include "common/HexText.h"

namespace cobaltix {

LibraryResult Sha256Hex(std::span<const uint8_t> bytes, std::string& hex) {
  hex.clear();
  std::array<uint8_t, CCryptoApi::kSha256Bytes> digest{};
  LibraryResult result = CCryptoApi::Instance().Sha256(bytes, digest);
  if (result.Failed()) return result;
  hex = ToHex(digest);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace cobaltix
