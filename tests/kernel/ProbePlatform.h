/*
 * Hands out capturing wrappers for device I/O and volumes, while database, power, clock and sleep
 * inhibitor come straight from the wrapped Linux platform. The volumes wrapper is given the same
 * recorder, so volume steps and device commands can be read back from one list through Recorder().
 */
#pragma once
// The real Linux platform with its device layer and its volume steps seen through one capture.
#include <memory>

#include "platform/linux/LinuxPlatform.h"
#include "tests/kernel/CapturingDeviceIo.h"
#include "tests/kernel/CapturingVolumes.h"

namespace cobaltix::test {

class ProbePlatform : public Platform {
 public:
  ProbePlatform() : m_linux(CreateLinuxPlatform()), m_io(m_linux->Io()), m_volumes(m_linux->Volumes(), m_io) {}
  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return m_linux->Database(); }
  IVolumes& Volumes() override { return m_volumes; }
  IPower& Power() override { return m_linux->Power(); }
  IClock& Clock() override { return m_linux->Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_linux->SleepInhibitor(); }
  bool IsSimulated() const override { return false; }
  CapturingDeviceIo& Recorder() { return m_io; }

 private:
  // Must stay first: members are built in declaration order, and both wrappers are initialised
  // from m_linux, the volumes one also from m_io.
  std::unique_ptr<Platform> m_linux;
  CapturingDeviceIo m_io;
  CapturingVolumes m_volumes;
};

}  // namespace cobaltix::test
