/*
 * Converts between in-memory facts and the JSON of a recording, and hides drive serials. Disk
 * facts go out and come back through a matching pair of functions. For IDENTIFY data the serial is
 * unswapped, trimmed, salted with a machine id, hashed and written back in place, so the block
 * keeps its layout. The salt is fetched once and shared by later calls.
 */
#include "platform/record/RecordFormat.h"

#include <sys/utsname.h>

#include <cstring>

#include "common/CCryptoApi.h"
#include "common/MachineId.h"
#include "common/Sha256.h"
#include "platform/AtaCodes.h"

namespace cobaltix::record {

namespace {

constexpr size_t kSerialOffset = 20;  // word 10
constexpr size_t kSerialLength = 20;  // words 10-19
constexpr size_t kIdentifyLength = 512;
constexpr size_t kSignatureByte = 510;  // word 255: A5h, then the checksum byte
constexpr uint8_t kChecksumSignature = 0xA5;
// Salts the hash with this machine's own id for it, so that a serial hashed here cannot be
// matched against hashes of serials found elsewhere or made on another machine; the same
// drive still gets the same replacement every time on this machine.
constexpr char kSerialSalt[] = "cobaltix serial v2:";

}  // namespace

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
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return std::string(name.release) + " " + name.machine;
}

// The key names are the contract with FactsFromJson: a key changed here must change there too, and
// older recordings still carry the old one.
json::Value FactsToJson(const DiskFacts& f) {
  json::Value queue = json::Value::object();
  for (const auto& [key, value] : f.queue) queue[key] = value;
  return json::Value{{"devicePath", f.devicePath},
                     {"dev", f.devNumber},
                     {"diskseq", static_cast<int64_t>(f.diskseq)},
                     {"usb", f.usb},
                     {"vid", f.vid},
                     {"pid", f.pid},
                     {"bcdDevice", f.bcdDevice},
                     {"driver", f.driver},
                     {"vendor", f.vendor},
                     {"model", f.model},
                     {"friendlyName", f.friendlyName},
                     {"removable", f.removable},
                     {"queue", std::move(queue)}};
}

DiskFacts FactsFromJson(const json::Value& v) {
  DiskFacts f;
  f.devicePath = json::String(v, "devicePath");
  f.devNumber = json::String(v, "dev");
  // The counter was written as a signed number; the cast back restores the same 64 bits even for
  // values above the signed range.
  f.diskseq = static_cast<uint64_t>(json::Number(v, "diskseq"));
  f.usb = json::Flag(v, "usb");
  f.vid = static_cast<uint16_t>(json::Number(v, "vid"));
  f.pid = static_cast<uint16_t>(json::Number(v, "pid"));
  f.bcdDevice = json::String(v, "bcdDevice");
  f.driver = json::String(v, "driver");
  f.vendor = json::String(v, "vendor");
  f.model = json::String(v, "model");
  f.friendlyName = json::String(v, "friendlyName");
  f.removable = json::Flag(v, "removable");
  const json::Value& queue = json::Member(v, "queue");
  // Only an object is walked, so a line without queue limits leaves the map empty.
  if (queue.is_object()) {
    for (const auto& [key, value] : queue.items()) f.queue[key] = json::AsString(value);
  }
  return f;
}

// cdbLength must not exceed the bytes readable at cdb, since the span is built from it unchecked.
bool IsIdentifyBlock(const uint8_t* cdb, uint8_t cdbLength) {
  return AtaCommandOf(std::span<const uint8_t>(cdb, cdbLength)) == kAtaIdentifyDevice;
}

const std::string& MachineSerialSalt() {
  static const std::string salt = [] {
    std::string id;
    std::string why;
    AppSpecificMachineId(kSerialHashAppId, id, why);
    return id;
  }();
  return salt;
}

std::string SerialHash(const std::string& serial) { return SerialHash(serial, MachineSerialSalt()); }

std::string SerialHash(const std::string& serial, const std::string& salt) {
  if (salt.empty()) return CCryptoApi::Instance().IsLoaded() ? kSerialNoMachineId : kSerialNotHashed;
  // The length 2 is needed: without it the set would end at the NUL and hold only the blank.
  // Padding of either kind is trimmed, so "  AB12" and "AB12" hash alike.
  const size_t begin = serial.find_first_not_of(std::string(" \0", 2));
  const size_t end = serial.find_last_not_of(std::string(" \0", 2));
  const std::string trimmed = begin == std::string::npos ? std::string() : serial.substr(begin, end + 1 - begin);
  const std::string salted = kSerialSalt + salt + ":" + trimmed;
  std::string hash;
  if (Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(salted.data()), salted.size()), hash).Failed()) {
    return kSerialNotHashed;
  }
  // "H" and the first 19 characters of the hash fill the 20-byte serial field exactly.
  return ("H" + hash).substr(0, kSerialLength);
}

// Works in place and needs all 512 bytes, because the checksum covers the whole block.
void HashIdentifySerial(uint8_t* identify) {
  uint8_t* serial = identify + kSerialOffset;
  bool blank = true;
  for (size_t i = 0; i < kSerialLength; ++i) blank = blank && (serial[i] == ' ' || serial[i] == 0);
  // Hashing a blank serial would make the drive look as if it had one.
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
  // Has to follow the serial's replacement, which changes the sum. The last byte brings all 512 to
  // 0 modulo 256: if the first 511 add up to 3Ch, it becomes C4h. Without the signature there is
  // no checksum to mend and the byte is left alone.
  if (identify[kSignatureByte] == kChecksumSignature) {
    uint8_t sum = 0;
    for (size_t i = 0; i < kIdentifyLength - 1; ++i) sum = static_cast<uint8_t>(sum + identify[i]);
    identify[kIdentifyLength - 1] = static_cast<uint8_t>(-sum);
  }
}

}  // namespace cobaltix::record
