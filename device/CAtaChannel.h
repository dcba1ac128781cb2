#pragma once
// One open device: sends each ATA command either as a task file (ATA PASS-THROUGH(16),
// CK_COND where the registers are the answer) or, on a USB bus, wrapped in a SAT command block.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "device/AtaTypes.h"
#include "device/SatSense.h"
#include "platform/IDeviceIo.h"

namespace cobaltix {

class CAtaChannel {
 public:
  // Hands out a zero-filled buffer of the given size, or null when memory is short.
  // Replaceable so that a test can make the bounce buffer allocation fail.
  using BufferAllocator = std::function<std::unique_ptr<uint8_t[]>(size_t size)>;
  static std::unique_ptr<uint8_t[]> DefaultAllocator(size_t size);

  explicit CAtaChannel(IDeviceIo& io);
  ~CAtaChannel();
  CAtaChannel(const CAtaChannel&) = delete;
  CAtaChannel& operator=(const CAtaChannel&) = delete;

  // 0 or status::kOpenFailed (the detail names the path and the system's reason).
  // handleOut, when given, receives the new handle.
  DeviceResult Open(const std::string& path, Handle* handleOut = nullptr);
  // Closes m_hDevice.
  DeviceResult Close();
  // The command's status; a failure's detail says what the drive, the bridge or the system
  // reported ("drive reported ERR, error 04h (status 51h)").
  DeviceResult SendCommand(ATA_COMMAND& command, bool readBack);

  bool IsOpen() const { return m_hDevice != kInvalidHandle; }
  IDeviceIo& Io() { return m_io; }
  void SetAllocator(BufferAllocator allocator) { m_allocator = std::move(allocator); }
  // errno of the last failed open or pass-through request (0 after a success), so that a
  // front end can tell a missing privilege from a device that refuses the command.
  int LastError() const { return m_nLastError; }
  // True when the last command on the SAT path was refused by the USB bridge itself (it does
  // not pass ATA commands through), not by the drive. The status code stays the designed one.
  bool BridgeRefused() const { return m_bBridgeRefused; }
  // The sense data of the last command, as far as they could be read.
  const SenseInfo& LastSense() const { return m_lastSense; }
  // The ATA registers the last command returned (direct path: from its sense data; SAT path:
  // from the status read-back); empty when none came back.
  const std::optional<AtaRegisters>& LastRegisters() const { return m_lastRegisters; }

  Handle m_hDevice = kInvalidHandle;
  bool m_bUsbBus = false;

 private:
  DeviceResult SendSat(ATA_COMMAND& command, bool readBack);
  DeviceResult SendDirect(ATA_COMMAND& command);
  bool ReadBackStatus(ATA_COMMAND& command);

  IDeviceIo& m_io;
  BufferAllocator m_allocator = DefaultAllocator;
  int m_nLastError = 0;
  bool m_bBridgeRefused = false;
  SenseInfo m_lastSense;
  std::optional<AtaRegisters> m_lastRegisters;
};

}  // namespace cobaltix
