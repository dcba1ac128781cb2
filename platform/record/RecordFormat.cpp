#include "platform/record/RecordFormat.h"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <cstring>

namespace cobaltix::record {

namespace {

constexpr uint8_t kAtaPassThrough12 = 0xA1;
constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr size_t kCommandByte12 = 9;
constexpr size_t kCommandByte16 = 14;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;

constexpr size_t kSerialOffset = 20;  // word 10
constexpr size_t kSerialLength = 20;  // words 10-19
constexpr size_t kIdentifyLength = 512;
constexpr size_t kSignatureByte = 510;  // word 255: A5h, then the checksum byte
constexpr uint8_t kChecksumSignature = 0xA5;
// Salts the hash so that a recording's serial cannot be matched against plain hashes of
// serials found elsewhere; the same drive still gets the same replacement every time.
constexpr char kSerialSalt[] = "cobaltix recording serial v1:";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

bool FromHex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

std::string Sha256Hex(const uint8_t* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(data, length, digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
  std::string hex = ToHex(digest, digestLength);
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hex;
}

const char* DirectionName(ScsiDirection direction) {
  switch (direction) {
    case ScsiDirection::ToDevice:
      return "out";
    case ScsiDirection::FromDevice:
      return "in";
    case ScsiDirection::None:
      break;
  }
  return "none";
}

std::string KernelRelease() {
  struct utsname name;
  if (::uname(&name) != 0) return {};
  return std::string(name.release) + " " + name.machine;
}

JsonValue FactsToJson(const DiskFacts& f) {
  JsonValue queue = JsonValue::Object();
  for (const auto& [key, value] : f.queue) queue.Set(key, JsonValue::String(value));
  JsonValue v = JsonValue::Object();
  v.Set("devicePath", JsonValue::String(f.devicePath))
      .Set("dev", JsonValue::String(f.devNumber))
      .Set("diskseq", JsonValue::Number(static_cast<int64_t>(f.diskseq)))
      .Set("usb", JsonValue::Bool(f.usb))
      .Set("vid", JsonValue::Number(f.vid))
      .Set("pid", JsonValue::Number(f.pid))
      .Set("bcdDevice", JsonValue::String(f.bcdDevice))
      .Set("driver", JsonValue::String(f.driver))
      .Set("vendor", JsonValue::String(f.vendor))
      .Set("model", JsonValue::String(f.model))
      .Set("friendlyName", JsonValue::String(f.friendlyName))
      .Set("removable", JsonValue::Bool(f.removable))
      .Set("queue", std::move(queue));
  return v;
}

DiskFacts FactsFromJson(const JsonValue& v) {
  DiskFacts f;
  f.devicePath = v["devicePath"].AsString();
  f.devNumber = v["dev"].AsString();
  f.diskseq = static_cast<uint64_t>(v["diskseq"].AsNumber());
  f.usb = v["usb"].AsBool();
  f.vid = static_cast<uint16_t>(v["vid"].AsNumber());
  f.pid = static_cast<uint16_t>(v["pid"].AsNumber());
  f.bcdDevice = v["bcdDevice"].AsString();
  f.driver = v["driver"].AsString();
  f.vendor = v["vendor"].AsString();
  f.model = v["model"].AsString();
  f.friendlyName = v["friendlyName"].AsString();
  f.removable = v["removable"].AsBool();
  for (const auto& [key, value] : v["queue"].Members()) f.queue[key] = value.AsString();
  return f;
}

bool IsIdentifyBlock(const uint8_t* cdb, uint8_t cdbLength) {
  if (cdbLength >= 12 && cdb[0] == kAtaPassThrough12) return cdb[kCommandByte12] == kAtaIdentifyDevice;
  if (cdbLength >= 16 && cdb[0] == kAtaPassThrough16) return cdb[kCommandByte16] == kAtaIdentifyDevice;
  return false;
}

std::string SerialHash(const std::string& serial) {
  const size_t begin = serial.find_first_not_of(std::string(" \0", 2));
  const size_t end = serial.find_last_not_of(std::string(" \0", 2));
  const std::string trimmed = begin == std::string::npos ? std::string() : serial.substr(begin, end + 1 - begin);
  const std::string salted = kSerialSalt + trimmed;
  const std::string hash = Sha256Hex(reinterpret_cast<const uint8_t*>(salted.data()), salted.size());
  return ("H" + hash).substr(0, kSerialLength);
}

void HashIdentifySerial(uint8_t* identify) {
  uint8_t* serial = identify + kSerialOffset;
  bool blank = true;
  for (size_t i = 0; i < kSerialLength; ++i) blank = blank && (serial[i] == ' ' || serial[i] == 0);
  if (blank) return;
  // ATA strings hold two characters a word, high byte first.
  std::string plain;
  for (size_t i = 0; i < kSerialLength; i += 2) {
    plain += static_cast<char>(serial[i + 1]);
    plain += static_cast<char>(serial[i]);
  }
  const std::string text = SerialHash(plain);
  for (size_t i = 0; i < kSerialLength; i += 2) {
    serial[i] = static_cast<uint8_t>(text[i + 1]);
    serial[i + 1] = static_cast<uint8_t>(text[i]);
  }
  if (identify[kSignatureByte] == kChecksumSignature) {
    uint8_t sum = 0;
    for (size_t i = 0; i < kIdentifyLength - 1; ++i) sum = static_cast<uint8_t>(sum + identify[i]);
    identify[kIdentifyLength - 1] = static_cast<uint8_t>(-sum);
  }
}

}  // namespace cobaltix::record
