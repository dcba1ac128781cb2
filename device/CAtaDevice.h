#pragma once
// The channel plus the command parameters, and the three ATA commands the system sends.
#include <cstdint>

#include "device/CAtaChannel.h"

namespace cobaltix {

inline constexpr uint32_t kDefaultTimeOutSeconds = 70;
inline constexpr uint32_t kDefaultSegmentBlocks = 128;  // 64 KiB DOWNLOAD MICROCODE segments
inline constexpr int kIdentifySize = 512;

class CAtaDevice {
 public:
  explicit CAtaDevice(IDeviceIo& io) : m_Channel(io) {}

  int Identify(uint8_t* buffer);  // buffer: 512 bytes
  // The same; returnedLength receives the number of bytes the device really sent (a USB
  // bridge may send fewer than 512).
  int Identify(uint8_t* buffer, uint32_t* returnedLength);
  int StandbyImmediate();
  int DownloadMicrocode(uint32_t blockCount, uint32_t blockOffset, const uint8_t* data);
  int Close() { return m_Channel.Close(); }

  uint32_t m_nTimeOut = kDefaultTimeOutSeconds;
  uint32_t m_nSegmentBlocks = kDefaultSegmentBlocks;
  CAtaChannel m_Channel;
};

// Offsets and lengths of the two IDENTIFY strings the system reads.
inline constexpr int kIdentifyRevisionOffset = 46;
inline constexpr int kIdentifyRevisionLength = 8;
inline constexpr int kIdentifyModelOffset = 54;
inline constexpr int kIdentifyModelLength = 40;

// Copies the ATA string at byteOffset (length bytes, byte-swapped words) into text
// without surrounding blanks; text receives textSize bytes.
void GetAtaString(const uint8_t* identify, int byteOffset, int length, char* text, int textSize);

}  // namespace cobaltix
