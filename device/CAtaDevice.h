#pragma once
// The channel plus the command parameters, and the three ATA commands the system sends.
#include <cstdint>
#include <optional>
#include <string>

#include "device/CAtaChannel.h"
#include "device/DriveIdentity.h"

namespace cobaltix {

inline constexpr uint32_t kDefaultTimeOutSeconds = kAtaTimeOutSeconds;
inline constexpr uint32_t kDefaultSegmentBlocks = 128;  // 64 KiB DOWNLOAD MICROCODE segments
inline constexpr int kIdentifySize = 512;

class CAtaDevice {
 public:
  explicit CAtaDevice(IDeviceIo& io) : m_channel(io) {}

  // Opens path (handleOut as in CAtaChannel::Open); closing ends every command.
  DeviceResult Open(const std::string& path, Handle* handleOut = nullptr) { return m_channel.Open(path, handleOut); }
  DeviceResult Close() { return m_channel.Close(); }
  bool IsOpen() const { return m_channel.IsOpen(); }
  AtaTransport Transport() const { return m_channel.Transport(); }
  void ForceTransport(AtaTransport transport) { m_channel.ForceTransport(transport); }

  // Each command's detail on failure names the command and what the drive or the system said.
  DeviceResult Identify(uint8_t* buffer);  // buffer: 512 bytes
  // The same; returnedLength receives the number of bytes the device really sent (a USB
  // bridge may send fewer than 512).
  DeviceResult Identify(uint8_t* buffer, uint32_t* returnedLength);
  DeviceResult StandbyImmediate();
  // blockCount blocks of data at blockOffset blocks into the image; with segment blocks 0
  // the whole image in one command.
  DeviceResult DownloadMicrocode(uint32_t blockCount, uint32_t blockOffset, const uint8_t* data);

  // What the last command left behind (see CAtaChannel).
  int LastError() const { return m_channel.LastError(); }
  bool BridgeRefused() const { return m_channel.BridgeRefused(); }
  const std::optional<AtaRegisters>& LastRegisters() const { return m_channel.LastRegisters(); }

  uint32_t TimeOutSeconds() const { return m_timeOutSeconds; }
  void SetTimeOutSeconds(uint32_t seconds) { m_timeOutSeconds = seconds; }
  // Blocks per DOWNLOAD MICROCODE segment; 0 sends the image whole.
  uint32_t SegmentBlocks() const { return m_segmentBlocks; }
  void SetSegmentBlocks(uint32_t blocks) { m_segmentBlocks = blocks; }

 private:
  uint32_t m_timeOutSeconds = kDefaultTimeOutSeconds;
  uint32_t m_segmentBlocks = kDefaultSegmentBlocks;
  CAtaChannel m_channel;
};

// Copies the ATA string at byteOffset (length bytes, byte-swapped words) into text
// without surrounding blanks; text receives textSize bytes.
void GetAtaString(const uint8_t* identify, int byteOffset, int length, char* text, int textSize);

}  // namespace cobaltix
