#pragma once
// A drive's identity as IDENTIFY DEVICE reports it: model number, firmware revision and
// serial number, trimmed of their blanks. Every front end and the update run read them here.
#include <cstdint>
#include <functional>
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
// ('model "VALDREN ORLET-4T", expected "VALDREN ORLET-2T"'); empty when they are the same.
// Each value is quoted, with '"' and '\\' in it escaped by a backslash.
std::string DescribeIdentityChange(const DriveIdentity& now, const DriveIdentity& expected);

// The detail with every serial number a change description names replaced by hash(serial),
// for a reader who may not see serials. What follows a serial's label and cannot be read as
// its quoted values is dropped, never passed on.
std::string HideSerialsInDetail(const std::string& detail, const std::function<std::string(const std::string&)>& hash);

}  // namespace cobaltix
