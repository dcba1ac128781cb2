#include "common/MachineId.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "common/CRegularFile.h"
#include "common/HexText.h"
#include "common/Sha256.h"

namespace cobaltix {

namespace {

constexpr size_t kIdBytes = 16;
constexpr size_t kIdDigits = 2 * kIdBytes;
// The file holds the id and a newline; anything larger is no machine id.
constexpr uint64_t kMaxFileBytes = 64;
// Version 4 and the RFC 4122 variant, as systemd marks the ids it derives.
constexpr size_t kVersionByte = 6;
constexpr size_t kVariantByte = 8;
constexpr char kTextNoMachineId[] = "no machine id in ";
constexpr char kTextBadAppId[] = "the application id is not 32 hexadecimal digits";
constexpr char kTextNullId[] = "the machine id is all zeros";

std::optional<std::vector<uint8_t>> IdBytes(std::string_view text) {
  if (text.size() != kIdDigits) return std::nullopt;
  return FromHex(text);
}

}  // namespace

bool AppSpecificMachineId(std::string_view appId, std::string& id, std::string& why, const std::string& machineIdFile) {
  id.clear();
  const std::optional<std::vector<uint8_t>> app = IdBytes(appId);
  if (!app) {
    why = kTextBadAppId;
    return false;
  }
  std::string text;
  std::string error;
  if (!CRegularFile::ReadText(machineIdFile, kMaxFileBytes, CRegularFile::Links::kFollow, text, &error)) {
    why = machineIdFile + ": " + error;
    return false;
  }
  // "uninitialized" (first boot) and anything else that is not one id and a newline.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::optional<std::vector<uint8_t>> machine = IdBytes(text);
  if (!machine) {
    why = kTextNoMachineId + machineIdFile;
    return false;
  }
  if (std::all_of(machine->begin(), machine->end(), [](uint8_t b) { return b == 0; })) {
    why = kTextNullId;
    return false;
  }
  std::array<uint8_t, kHmacSha256Bytes> mac{};
  if (const LibraryResult made = HmacSha256(*machine, *app, mac); made.Failed()) {
    why = made.detail();
    return false;
  }
  mac[kVersionByte] = static_cast<uint8_t>((mac[kVersionByte] & 0x0F) | 0x40);
  mac[kVariantByte] = static_cast<uint8_t>((mac[kVariantByte] & 0x3F) | 0x80);
  id = ToHex(std::span<const uint8_t>(mac.data(), kIdBytes));
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

}  // namespace cobaltix
