#include "device/CAtaDevice.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/AtaCodes.h"

namespace cobaltix {

namespace {

constexpr uint8_t kDeviceStandby = 0xA0;
constexpr uint8_t kDeviceLba = 0xE0;
constexpr size_t kBlockSize = 512;

// A command with the time-out every command here shares.
AtaCommand NewCommand(uint32_t timeOutSeconds) {
  AtaCommand command;
  command.timeOutSeconds = timeOutSeconds;
  return command;
}

}  // namespace

DeviceResult CAtaDevice::Identify(uint8_t* buffer) { return Identify(buffer, nullptr); }

DeviceResult CAtaDevice::Identify(uint8_t* buffer, uint32_t* returnedLength) {
  AtaCommand command = NewCommand(m_timeOutSeconds);
  command.registers.command = kAtaIdentifyDevice;
  command.protocol = AtaProtocol::kPioDataIn;
  // A SAT bridge needs the transfer length: one 512-byte block. The drive itself ignores Count.
  command.bridgeCount = 1;
  command.data = std::span<uint8_t>(buffer, kIdentifySize);
  DeviceResult result = m_channel.SendCommand(command, false);
  if (returnedLength != nullptr) *returnedLength = m_channel.LastReceived();
  if (result.Failed()) result.Within("IDENTIFY DEVICE");
  return result;
}

DeviceResult CAtaDevice::StandbyImmediate() {
  AtaCommand command = NewCommand(m_timeOutSeconds);
  command.registers.device = kDeviceStandby;
  command.registers.command = kAtaStandbyImmediate;
  DeviceResult result = m_channel.SendCommand(command, false);
  if (result.Failed()) result.Within("STANDBY IMMEDIATE");
  return result;
}

DeviceResult CAtaDevice::DownloadMicrocode(uint32_t blockCount, uint32_t blockOffset, const uint8_t* data) {
  AtaCommand command = NewCommand(m_timeOutSeconds);
  AtaInputRegisters& r = command.registers;
  r.features = m_segmentBlocks != 0 ? kDownloadWithOffsets : kDownloadWhole;
  // The block count in Count 7:0 and LBA 7:0, the offset in LBA 23:8.
  r.count = static_cast<uint16_t>(blockCount & 0xFF);
  r.lba = ((blockCount >> 8) & 0xFF) | static_cast<uint64_t>(blockOffset & 0xFFFF) << 8;
  r.device = kDeviceLba;
  r.command = kAtaDownloadMicrocode;
  command.protocol = AtaProtocol::kPioDataOut;
  // Sent as a 48-bit request with zero high-order bytes, as the drives expect it.
  command.extended = true;
  // The channel only reads the buffer of a data-out command.
  command.data = std::span<uint8_t>(const_cast<uint8_t*>(data), static_cast<size_t>(blockCount) * kBlockSize);
  return m_channel.SendCommand(command, true);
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
