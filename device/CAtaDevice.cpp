#include "device/CAtaDevice.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace cobaltix {

namespace {

constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaStandbyImmediate = 0xE0;
constexpr uint8_t kAtaDownloadMicrocode = 0x92;
constexpr uint8_t kDownloadWithOffsets = 0x03;  // save for immediate and future use
constexpr uint8_t kDownloadWhole = 0x07;        // whole image in one command
constexpr uint8_t kDeviceStandby = 0xA0;
constexpr uint8_t kDeviceLba = 0xE0;
constexpr int kBlockSize = 512;

// SAT byte 2 values: T_DIR, BYT_BLOK = blocks, T_LENGTH = in the Count field.
constexpr uint8_t kSatBlocksInFromDevice = 0x0E;
constexpr uint8_t kSatBlocksOutToDevice = 0x06;
constexpr uint8_t kSatExtendBit = 0x01;

enum TaskIndex { kFeatures = 0, kCount = 1, kLbaLow = 2, kLbaMid = 3, kLbaHigh = 4, kDevice = 5, kCommand = 6 };

// A zero-filled record with the flags every command here shares.
ATA_COMMAND NewCommand(uint32_t timeOut) {
  ATA_COMMAND command;
  std::memset(&command, 0, sizeof command);
  command.TimeOut = timeOut;
  command.DrdyRequired = 1;
  command.NoMultiple = 1;
  return command;
}

// Both transports start from the same registers; callers then apply the SAT differences.
void CopyTaskFileToSat(ATA_COMMAND& command) {
  std::memcpy(command.SatTaskFile, command.TaskFile, sizeof command.TaskFile);
  std::memcpy(command.SatExtTaskFile, command.PrevTaskFile, sizeof command.PrevTaskFile);
}

}  // namespace

DeviceResult CAtaDevice::Identify(uint8_t* buffer) { return Identify(buffer, nullptr); }

DeviceResult CAtaDevice::Identify(uint8_t* buffer, uint32_t* returnedLength) {
  ATA_COMMAND command = NewCommand(m_nTimeOut);
  command.TaskFile[kCommand] = kAtaIdentifyDevice;
  CopyTaskFileToSat(command);
  // A SAT bridge needs the transfer length: one 512-byte block. The drive itself ignores Count.
  command.SatTaskFile[kCount] = 1;
  command.Direction = kDirFromDevice;
  command.DataLength = kIdentifySize;
  command.Data = buffer;
  command.SatByte2 = kSatBlocksInFromDevice;
  DeviceResult result = m_Channel.SendCommand(command, false);
  if (returnedLength != nullptr) *returnedLength = command.DataLength;
  if (result.Failed()) result.Within("IDENTIFY DEVICE");
  return result;
}

DeviceResult CAtaDevice::StandbyImmediate() {
  ATA_COMMAND command = NewCommand(m_nTimeOut);
  command.TaskFile[kDevice] = kDeviceStandby;
  command.TaskFile[kCommand] = kAtaStandbyImmediate;
  CopyTaskFileToSat(command);
  command.Direction = kDirNone;
  DeviceResult result = m_Channel.SendCommand(command, false);
  if (result.Failed()) result.Within("STANDBY IMMEDIATE");
  return result;
}

DeviceResult CAtaDevice::DownloadMicrocode(uint32_t blockCount, uint32_t blockOffset, const uint8_t* data) {
  ATA_COMMAND command = NewCommand(m_nTimeOut);
  command.TaskFile[kFeatures] = m_nSegmentBlocks != 0 ? kDownloadWithOffsets : kDownloadWhole;
  command.TaskFile[kCount] = static_cast<uint8_t>(blockCount & 0xFF);
  command.TaskFile[kLbaLow] = static_cast<uint8_t>((blockCount >> 8) & 0xFF);
  command.TaskFile[kLbaMid] = static_cast<uint8_t>(blockOffset & 0xFF);
  command.TaskFile[kLbaHigh] = static_cast<uint8_t>((blockOffset >> 8) & 0xFF);
  command.TaskFile[kDevice] = kDeviceLba;
  command.TaskFile[kCommand] = kAtaDownloadMicrocode;
  CopyTaskFileToSat(command);
  command.Direction = kDirToDevice;
  command.DataLength = blockCount * kBlockSize;
  // The channel only reads the buffer of a data-out command.
  command.Data = const_cast<uint8_t*>(data);
  // Sent as a 48-bit request with zero high-order bytes, as the drives expect it.
  command.Command48 = 1;
  command.SatByte1 = kSatExtendBit;
  command.SatByte2 = kSatBlocksOutToDevice;
  return m_Channel.SendCommand(command, true);
}

void GetAtaString(const uint8_t* identify, int byteOffset, int length, char* text, int textSize) {
  if (text == nullptr || textSize <= 0) return;
  std::memset(text, 0, static_cast<size_t>(textSize));
  if (identify == nullptr || byteOffset < 0 || length <= 0) return;

  // Two characters per word, the first one in the high-order byte.
  std::vector<char> work;
  try {
    work.assign(static_cast<size_t>(length) + 2, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (int i = 0; i < length / 2; ++i) {
    work[2 * i] = static_cast<char>(identify[byteOffset + 2 * i + 1]);
    work[2 * i + 1] = static_cast<char>(identify[byteOffset + 2 * i]);
  }
  for (int i = length - 1; i >= 0 && work[i] == ' '; --i) work[i] = 0;
  int leading = 0;
  while (leading < length && work[leading] == ' ') ++leading;
  const int count = std::min(textSize, length) - leading;
  if (count > 0) std::memcpy(text, work.data() + leading, static_cast<size_t>(count));
}

}  // namespace cobaltix
