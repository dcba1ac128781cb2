/*
 * SendScsi records the request, takes the front reply off the queue and copies its data and sense
 * bytes into the request. The ScriptedReply factories build such replies, and the sense builders
 * produce bytes that CheckCondition can carry. The other queries return fields set by the test.
 * There is no locking, so the test and the code under test must not use the object at the same
 * time.
 */
#include "tests/support/ScriptedDeviceIo.h"

#include <algorithm>
#include <cstring>

namespace cobaltix::test {

namespace {
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kDriverSense = 0x08;
}  // namespace

ScriptedReply ScriptedReply::Good(std::vector<uint8_t> data) {
  ScriptedReply reply;
  reply.dataIn = std::move(data);
  return reply;
}

ScriptedReply ScriptedReply::CheckCondition(std::vector<uint8_t> sense) {
  ScriptedReply reply;
  reply.result.scsiStatus = kCheckCondition;
  reply.result.driverStatus = kDriverSense;
  reply.sense = std::move(sense);
  return reply;
}

ScriptedReply ScriptedReply::ScsiStatus(uint8_t status) {
  ScriptedReply reply;
  reply.result.scsiStatus = status;
  return reply;
}

ScriptedReply ScriptedReply::IoctlFailure(int error) {
  ScriptedReply reply;
  reply.result.requestFailed = true;
  reply.result.error = error;
  return reply;
}

// Counts as a failed request like IoctlFailure, but the cause is in hostStatus and error keeps its
// default.
ScriptedReply ScriptedReply::HostError(uint16_t hostStatus) {
  ScriptedReply reply;
  reply.result.requestFailed = true;
  reply.result.hostStatus = hostStatus;
  return reply;
}

std::vector<uint8_t> AtaStatusDescriptor(uint8_t status, uint8_t error, uint8_t count, bool extend) {
  // 0Ch is the number of bytes after the first two, 14 in all. The zeros between the registers are
  // the high-order halves of count and LBA; the three LBA bytes differ, so a mix-up shows.
  return {0x09, 0x0C, static_cast<uint8_t>(extend ? 1 : 0), error, 0, count, 0, 0x11, 0, 0x22, 0, 0x33, 0xE0, status};
}

std::vector<uint8_t> DescriptorSense(uint8_t senseKey, uint8_t asc, uint8_t ascq, uint8_t status, uint8_t error,
                                     bool leadingOtherDescriptor) {
  std::vector<uint8_t> sense = {0x72, senseKey, asc, ascq, 0, 0, 0, 0};
  if (leadingOtherDescriptor) {
    // An INFORMATION descriptor (00h, 0Ah) ahead of the one that matters.
    for (uint8_t b : {0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A}) sense.push_back(b);
  }
  for (uint8_t b : AtaStatusDescriptor(status, error, 0)) sense.push_back(b);
  // The additional length leaves out the 8-byte header: 14 for the ATA descriptor alone, 26 with
  // the 12-byte one ahead of it. It is set last, when the size is known.
  sense[7] = static_cast<uint8_t>(sense.size() - 8);
  return sense;
}

std::vector<uint8_t> PassThroughInfoSense(uint8_t status, uint8_t error) {
  return DescriptorSense(0x01, 0x00, 0x1D, status, error);
}

std::vector<uint8_t> FixedSense(uint8_t senseKey, uint8_t asc, uint8_t ascq, uint8_t status, uint8_t error) {
  std::vector<uint8_t> sense(18, 0);
  sense[0] = 0x70;
  sense[2] = senseKey;
  sense[3] = error;
  sense[4] = status;
  sense[5] = 0xE0;
  sense[6] = 0x01;
  // The additional length again: 18 bytes less the first 8.
  sense[7] = 10;
  sense[9] = 0x11;
  sense[10] = 0x22;
  sense[11] = 0x33;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

// The path is recorded even when opening fails. error may be null; otherwise it gets openError, or
// 0 on success. Each success returns a new handle number, so a test can match opens with closes.
Handle ScriptedDeviceIo::Open(const std::string& path, int* error) {
  openedPaths.push_back(path);
  if (openError != 0) {
    if (error) *error = openError;
    return kInvalidHandle;
  }
  if (error) *error = 0;
  return m_nextHandle++;
}

void ScriptedDeviceIo::Close(Handle handle) { closedHandles.push_back(handle); }

bool ScriptedDeviceIo::IsUsbBus(Handle) {
  ++usbQueries;
  return usbBus;
}

ScsiResult ScriptedDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  RecordedRequest seen;
  seen.handle = handle;
  // The length is capped at the array's size, so an oversized cdbLength does not read beyond it.
  seen.cdb.assign(request.cdb, request.cdb + std::min<int>(request.cdbLength, sizeof request.cdb));
  seen.direction = request.direction;
  seen.hasBuffer = request.data != nullptr;
  seen.bufferAddress = reinterpret_cast<uintptr_t>(request.data);
  seen.dataLength = request.dataLength;
  seen.timeoutMs = request.timeoutMs;
  if (request.direction == ScsiDirection::ToDevice && request.data != nullptr) {
    // The bytes are copied now because the caller may reuse its buffer after the call.
    seen.dataOut.assign(request.data, request.data + request.dataLength);
  }
  requests.push_back(std::move(seen));

  ScriptedReply reply;
  if (!replies.empty()) {
    reply = std::move(replies.front());
    replies.pop_front();
  }
  if (request.data != nullptr && !reply.dataIn.empty()) {
    // The shorter length wins: 8 scripted bytes for a 36-byte buffer leave the other 28 untouched.
    std::memcpy(request.data, reply.dataIn.data(), std::min<size_t>(reply.dataIn.size(), request.dataLength));
  }
  ScsiResult result = reply.result;
  const size_t senseBytes = std::min<size_t>(reply.sense.size(), sizeof request.sense);
  if (senseBytes != 0) std::memcpy(request.sense, reply.sense.data(), senseBytes);
  // The length reported is what was really copied, after the cut to the sense buffer's size.
  if (reply.setSenseLength) result.senseLength = static_cast<uint8_t>(senseBytes);
  return result;
}

bool ScriptedDeviceIo::GetMediaType(Handle, uint32_t* type) {
  *type = mediaType;
  return true;
}

bool ScriptedDeviceIo::GetDeviceNumber(Handle, STORAGE_DEVICE_NUMBER* number) {
  *number = deviceNumber;
  return true;
}

bool ScriptedDeviceIo::GetRemovableMedia(Handle, bool* value) {
  *value = removable;
  return true;
}

}  // namespace cobaltix::test
