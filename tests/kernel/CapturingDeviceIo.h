#pragma once
// Passes every request on to the real device layer and keeps what went out and came back in
// memory (unlike the recording layer, which writes a replayable file),
// so a test on a real kernel can tell which commands reached the drive and how they ended.
#include <string>
#include <vector>

#include "platform/IDeviceIo.h"

namespace cobaltix::test {

// One command block, or one volume step (volumeStep set, cdb empty) in the order they happened.
struct CapturedCommand {
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;
  ScsiResult result;
  std::vector<uint8_t> sense;  // result.senseLength bytes
  std::string volume;
  std::string volumeStep;  // unmount, hold, release, change
};

class CapturingDeviceIo : public IDeviceIo {
 public:
  explicit CapturingDeviceIo(IDeviceIo& inner) : m_inner(inner) {}

  Handle Open(const std::string& path, int* error) override { return m_inner.Open(path, error); }
  void Close(Handle handle) override { m_inner.Close(handle); }
  bool IsUsbBus(Handle handle) override { return m_inner.IsUsbBus(handle); }
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override { return m_inner.GetMediaType(handle, mediaType); }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    return m_inner.GetDeviceNumber(handle, number);
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    return m_inner.GetRemovableMedia(handle, removable);
  }
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override { return m_inner.GetDiskSeq(handle, diskSeq); }

  const std::vector<CapturedCommand>& Commands() const { return m_commands; }
  // A volume step between the command blocks (CapturingVolumes notes them here).
  void NoteVolumeStep(const std::string& volume, const std::string& step);

 private:
  IDeviceIo& m_inner;
  std::vector<CapturedCommand> m_commands;
};

}  // namespace cobaltix::test
