#pragma once
// Device records for tests: IDENTIFY data carrying a model and revision as a drive stores
// them (two characters per word, high byte first, blank-padded).
#include <cstring>
#include <string>

#include "device/AtaTypes.h"
#include "device/CAtaDevice.h"

namespace cobaltix::test {

inline void PutAtaString(uint8_t* identify, int offset, int length, const std::string& text) {
  for (int i = 0; i < length; ++i) {
    const char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    identify[offset + (i ^ 1)] = static_cast<uint8_t>(c);
  }
}

inline DEVICE_INFO MakeDeviceRecord(const std::string& model, const std::string& revision,
                                    const std::string& devicePath = "/dev/sdb", uint32_t driveMask = 0) {
  DEVICE_INFO info{};
  std::strncpy(info.UsbInfo.DevicePath, devicePath.c_str(), sizeof info.UsbInfo.DevicePath - 1);
  info.DriveMask = driveMask;
  PutAtaString(info.IdentifyData, kIdentifyModelOffset, kIdentifyModelLength, model);
  PutAtaString(info.IdentifyData, kIdentifyRevisionOffset, kIdentifyRevisionLength, revision);
  return info;
}

}  // namespace cobaltix::test
