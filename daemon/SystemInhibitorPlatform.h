#pragma once
// A simulation that keeps the computer awake through logind like a real run: the service on
// the simulated layer takes its inhibitor lock over the system bus, so that a test on a
// private bus with a mocked logind sees the lock taken and given back.
#include <memory>

#include "platform/Platform.h"
#include "platform/linux/LinuxSleepInhibitor.h"

namespace cobaltix {

class SystemInhibitorPlatform : public Platform {
 public:
  explicit SystemInhibitorPlatform(std::unique_ptr<Platform> simulated) : m_simulated(std::move(simulated)) {}

  IDeviceIo& Io() override { return m_simulated->Io(); }
  IDeviceDatabase& Database() override { return m_simulated->Database(); }
  IVolumes& Volumes() override { return m_simulated->Volumes(); }
  IPower& Power() override { return m_simulated->Power(); }
  IClock& Clock() override { return m_simulated->Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_inhibitor; }
  bool IsSimulated() const override { return m_simulated->IsSimulated(); }

 private:
  std::unique_ptr<Platform> m_simulated;
  LinuxSleepInhibitor m_inhibitor;
};

}  // namespace cobaltix
