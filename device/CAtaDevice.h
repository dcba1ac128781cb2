#pragma once
// The channel plus the command parameters, and the three ATA commands the system sends.
#include <cstdint>

#include "device/CAtaChannel.h"
#include "device/DriveIdentity.h"

namespace cobaltix {

inline constexpr uint32_t kDefaultTimeOutSeconds = 70;
inline constexpr uint32_t kDefaultSegmentBlocks = 128;  // 64 KiB DOWNLOAD MICROCODE segments
inline constexpr int kIdentifySize = 512;

class CAtaDevice {
 public:
  explicit CAtaDevice(IDeviceIo& io) : m_Channel(io) {}

  // Each command's detail on failure names the command and what the drive or the system said.
  DeviceResult Identify(uint8_t* buffer);  // buffer: 512 bytes
  // The same; returnedLength receives the number of bytes the device really sent (a USB
  // bridge may send fewer than 512).
  DeviceResult Identify(uint8_t* buffer, uint32_t* returnedLength);
  DeviceResult StandbyImmediate();
  DeviceResult DownloadMicrocode(uint32_t blockCount, uint32_t blockOffset, const uint8_t* data);
  DeviceResult Close() { return m_Channel.Close(); }

  uint32_t m_nTimeOut = kDefaultTimeOutSeconds;
  uint32_t m_nSegmentBlocks = kDefaultSegmentBlocks;
  CAtaChannel m_Channel;
};

// Copies the ATA string at byteOffset (length bytes, byte-swapped words) into text
// without surrounding blanks; text receives textSize bytes.
void GetAtaString(const uint8_t* identify, int byteOffset, int length, char* text, int textSize);

}  // namespace cobaltix
