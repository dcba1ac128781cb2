#pragma once
// The real Linux platform with its device layer seen through a CapturingDeviceIo.
#include <memory>

#include "platform/linux/LinuxPlatform.h"
#include "tests/kernel/CapturingDeviceIo.h"

namespace cobaltix::test {

class ProbePlatform : public Platform {
 public:
  ProbePlatform() : m_linux(CreateLinuxPlatform()), m_io(m_linux->Io()) {}
  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return m_linux->Database(); }
  IVolumes& Volumes() override { return m_linux->Volumes(); }
  IPower& Power() override { return m_linux->Power(); }
  IClock& Clock() override { return m_linux->Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_linux->SleepInhibitor(); }
  bool IsSimulated() const override { return false; }
  CapturingDeviceIo& Recorder() { return m_io; }

 private:
  std::unique_ptr<Platform> m_linux;
  CapturingDeviceIo m_io;
};

}  // namespace cobaltix::test
