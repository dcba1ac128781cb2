#pragma once
// The simulated drive layer: every platform service served from a simulation file.
#include <string>

#include "platform/Platform.h"
#include "platform/SystemClock.h"
#include "platform/sim/SimDeviceDatabase.h"
#include "platform/sim/SimDeviceIo.h"
#include "platform/sim/SimMachine.h"
#include "platform/sim/SimPower.h"
#include "platform/sim/SimSleepInhibitor.h"
#include "platform/sim/SimVolumes.h"

namespace cobaltix {

class SimPlatform : public Platform {
 public:
  // logFile: where every command block is appended; empty for none.
  explicit SimPlatform(const std::string& simulationFile, const std::string& logFile = {});

  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return m_database; }
  IVolumes& Volumes() override { return m_volumes; }
  IPower& Power() override { return m_power; }
  IClock& Clock() override { return m_clock; }
  SimSleepInhibitor& SleepInhibitor() override { return m_sleepInhibitor; }
  bool IsSimulated() const override { return true; }

  // The machine behind the services: command log, mounts, drive state.
  SimMachine& Machine() { return m_machine; }
  std::vector<SimCommandRecord> CommandLog() const { return m_machine.CommandLog(); }

 private:
  SimMachine m_machine;
  SimDeviceIo m_io{m_machine};
  SimDeviceDatabase m_database{m_machine};
  SimVolumes m_volumes{m_machine};
  SimPower m_power{m_machine};
  SimSleepInhibitor m_sleepInhibitor;
  // Waits are real: a demo should look like the real thing.
  SystemClock m_clock;
};

}  // namespace cobaltix
