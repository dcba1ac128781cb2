#pragma once
// Passes every volume step on to the real layer and notes it among the captured command
// blocks, so a test on a real kernel can tell whether every hold came before the first
// DOWNLOAD MICROCODE and every release after the last.
#include <string>
#include <vector>

#include "platform/IVolumes.h"
#include "tests/kernel/CapturingDeviceIo.h"

namespace cobaltix::test {

class CapturingVolumes : public IVolumes {
 public:
  CapturingVolumes(IVolumes& inner, CapturingDeviceIo& log) : m_inner(inner), m_log(log) {}

  std::vector<VolumeRecord> ListVolumes() override { return m_inner.ListVolumes(); }
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) override {
    return m_inner.VolumesOfDisk(disk);
  }
  bool Unmount(const std::string& name) override;
  Handle OpenExclusive(const std::string& name, bool* gone) override;
  void Close(Handle handle) override;
  void NotifyChange(const std::string& name) override;
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) override {
    m_inner.MarkUnderUpdate(disk, underUpdate);
  }

 private:
  IVolumes& m_inner;
  CapturingDeviceIo& m_log;
  std::vector<std::pair<Handle, std::string>> m_held;  // to name each release
};

}  // namespace cobaltix::test
