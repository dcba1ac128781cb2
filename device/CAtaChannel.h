#pragma once
// One open device: sends each ATA command either as a task file (ATA PASS-THROUGH(16),
// CK_COND where the registers are the answer) or, on a USB bus, wrapped in a SAT command block.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "device/AtaCommand.h"
#include "device/SatSense.h"
#include "platform/IDeviceIo.h"

namespace cobaltix {

// A USB bridge takes the SAT forms; a directly attached disk the task-file form.
enum class AtaTransport { kSat, kDirect };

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
  // handleOut, when given, receives the new handle (for the queries of IDeviceIo).
  DeviceResult Open(const std::string& path, Handle* handleOut = nullptr);
  DeviceResult Close();
  // The command's status; a failure's detail says what the drive, the bridge or the system
  // reported ("drive reported ERR, error 04h (status 51h)"). A data-in command's data land
  // in command.data. readBack asks a USB bridge for the registers afterwards.
  DeviceResult SendCommand(const AtaCommand& command, bool readBack);

  bool IsOpen() const { return m_handle != kInvalidHandle; }
  // How commands travel, decided at each open from the device's bus.
  AtaTransport Transport() const { return m_transport; }
  // Sends the following commands in the other form whatever the bus, until the next open
  // (recording what a kernel's own SAT layer makes of the SAT forms).
  void ForceTransport(AtaTransport transport) { m_transport = transport; }
  void SetAllocator(BufferAllocator allocator) { m_allocator = std::move(allocator); }
  // errno of the last failed open or pass-through request (0 after a success), so that a
  // front end can tell a missing privilege from a device that refuses the command.
  int LastError() const { return m_lastError; }
  // True when the last command on the SAT path was refused by the USB bridge itself (it does
  // not pass ATA commands through), not by the drive. The status code stays the designed one.
  bool BridgeRefused() const { return m_bridgeRefused; }
  // The sense data of the last command, as far as they could be read.
  const SenseInfo& LastSense() const { return m_lastSense; }
  // The ATA registers the last command returned (direct path: from its sense data; SAT path:
  // from the status read-back); empty when none came back.
  const std::optional<AtaRegisters>& LastRegisters() const { return m_lastRegisters; }
  // The bytes the last data-in command received: a USB bridge may send fewer than asked
  // (its residual count says so); the whole transfer on the direct path.
  uint32_t LastReceived() const { return m_lastReceived; }

 private:
  DeviceResult SendSat(const AtaCommand& command, bool readBack);
  DeviceResult SendDirect(const AtaCommand& command);
  std::optional<AtaRegisters> ReadBackStatus();

  IDeviceIo& m_io;
  Handle m_handle = kInvalidHandle;
  AtaTransport m_transport = AtaTransport::kDirect;
  BufferAllocator m_allocator = DefaultAllocator;
  int m_lastError = 0;
  bool m_bridgeRefused = false;
  SenseInfo m_lastSense;
  std::optional<AtaRegisters> m_lastRegisters;
  uint32_t m_lastReceived = 0;
};

}  // namespace cobaltix
