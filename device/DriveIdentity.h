#pragma once
// A drive's identity as IDENTIFY DEVICE reports it: model number, firmware revision and
// serial number, trimmed of their blanks. Every front end and the update run read them here.
#include <cstdint>
#include <string>

namespace cobaltix {

// Offsets and lengths of the IDENTIFY strings the system reads (bytes, word-swapped text).
inline constexpr int kIdentifySerialOffset = 20;
inline constexpr int kIdentifySerialLength = 20;
inline constexpr int kIdentifyRevisionOffset = 46;
inline constexpr int kIdentifyRevisionLength = 8;
inline constexpr int kIdentifyModelOffset = 54;
inline constexpr int kIdentifyModelLength = 40;

struct DriveIdentity {
  std::string model;
  std::string revision;
  std::string serial;

  bool operator==(const DriveIdentity&) const = default;
};

// The identity in 512 bytes of IDENTIFY data.
DriveIdentity ReadDriveIdentity(const uint8_t* identify);
// What differs between the drive found now and the one expected, for a detail text
// ("model VALDREN ORLET-4T, expected VALDREN ORLET-2T"); empty when they are the same.
std::string DescribeIdentityChange(const DriveIdentity& now, const DriveIdentity& expected);

}  // namespace cobaltix
