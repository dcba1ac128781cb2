#include "device/DriveIdentity.h"

#include "device/CAtaDevice.h"

namespace cobaltix {
namespace {

std::string AtaText(const uint8_t* identify, int offset, int length) {
  char text[kIdentifyModelLength + 1] = {};
  GetAtaString(identify, offset, length, text, length + 1);
  return text;
}

void AddChange(std::string& text, const char* what, const std::string& now, const std::string& expected) {
  if (now == expected) return;
  if (!text.empty()) text += ", ";
  text += std::string(what) + " \"" + now + "\", expected \"" + expected + "\"";
}

}  // namespace

DriveIdentity ReadDriveIdentity(const uint8_t* identify) {
  DriveIdentity id;
  id.model = AtaText(identify, kIdentifyModelOffset, kIdentifyModelLength);
  id.revision = AtaText(identify, kIdentifyRevisionOffset, kIdentifyRevisionLength);
  id.serial = AtaText(identify, kIdentifySerialOffset, kIdentifySerialLength);
  return id;
}

std::string DescribeIdentityChange(const DriveIdentity& now, const DriveIdentity& expected) {
  std::string text;
  AddChange(text, "model", now.model, expected.model);
  AddChange(text, "revision", now.revision, expected.revision);
  AddChange(text, "serial number", now.serial, expected.serial);
  return text;
}

}  // namespace cobaltix
