#pragma once
// A fake IDeviceIo for unit tests: records every command block sent and answers each
// from a script of replies, in order. Without a scripted reply a request gets GOOD status.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/IDeviceIo.h"

namespace cobaltix::test {

// One scripted answer to SendScsi.
struct ScriptedReply {
  ScsiResult result;            // request failure, SCSI/host/driver status, resid
  std::vector<uint8_t> dataIn;  // copied into the request's buffer (at most its length)
  std::vector<uint8_t> sense;   // copied into the sense buffer; senseLength follows it
  bool setSenseLength = true;   // false: keep result.senseLength as given

  static ScriptedReply Good(std::vector<uint8_t> data = {});
  static ScriptedReply CheckCondition(std::vector<uint8_t> sense);
  static ScriptedReply ScsiStatus(uint8_t status);
  static ScriptedReply IoctlFailure(int error);
  static ScriptedReply HostError(uint16_t hostStatus);
};

// What the fake received.
struct RecordedRequest {
  Handle handle = kInvalidHandle;
  std::vector<uint8_t> cdb;  // cdbLength bytes
  ScsiDirection direction = ScsiDirection::None;
  bool hasBuffer = false;
  uintptr_t bufferAddress = 0;
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 0;
  std::vector<uint8_t> dataOut;  // the buffer's bytes as sent, for data to the device
};

// Sense data builders (SAT layouts).
// Descriptor format 72h with one ATA Status Return descriptor (09h 0Ch), optionally after
// another descriptor. Registers: error, count 7:0, LBA 7:0/15:8/23:16, device, status.
std::vector<uint8_t> DescriptorSense(uint8_t senseKey, uint8_t asc, uint8_t ascq, uint8_t status, uint8_t error = 0,
                                     bool leadingOtherDescriptor = false);
// The success report of a CK_COND command: RECOVERED ERROR 00h/1Dh with the registers.
std::vector<uint8_t> PassThroughInfoSense(uint8_t status, uint8_t error = 0);
// Fixed format 70h with the registers where SAT puts them.
std::vector<uint8_t> FixedSense(uint8_t senseKey, uint8_t asc, uint8_t ascq, uint8_t status = 0, uint8_t error = 0);
// An ATA Status Return descriptor as the status read-back returns it.
std::vector<uint8_t> AtaStatusDescriptor(uint8_t status, uint8_t error, uint8_t count, bool extend = false);

class ScriptedDeviceIo : public IDeviceIo {
 public:
  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override;
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override;
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override;
  bool GetRemovableMedia(Handle handle, bool* value) override;

  void Queue(ScriptedReply reply) { replies.push_back(std::move(reply)); }
  const RecordedRequest& Last() const { return requests.back(); }

  // Set up by the test.
  bool usbBus = false;
  int openError = 0;  // nonzero: Open fails with this errno
  uint32_t mediaType = 12;
  STORAGE_DEVICE_NUMBER deviceNumber{8, 16, 0};
  bool removable = false;
  std::deque<ScriptedReply> replies;

  // Seen by the test.
  std::vector<RecordedRequest> requests;
  std::vector<std::string> openedPaths;
  std::vector<Handle> closedHandles;
  int usbQueries = 0;

 private:
  Handle m_nextHandle = 3;
};

}  // namespace cobaltix::test
