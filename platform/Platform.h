#pragma once
// The set of platform services the engine runs on: the real system, or the simulated
// drive layer when COBALTIX_SIMULATION names a simulation file.
#include <memory>
#include <string>

#include "platform/IClock.h"
#include "platform/IDeviceDatabase.h"
#include "platform/IDeviceIo.h"
#include "platform/IPower.h"
#include "platform/ISleepInhibitor.h"
#include "platform/IVolumes.h"

namespace cobaltix {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual IDeviceIo& Io() = 0;
  virtual IDeviceDatabase& Database() = 0;
  virtual IVolumes& Volumes() = 0;
  virtual IPower& Power() = 0;
  virtual IClock& Clock() = 0;
  virtual ISleepInhibitor& SleepInhibitor() = 0;
  virtual bool IsSimulated() const = 0;
};

// A replay of a recording when COBALTIX_REPLAY is set, else the simulated layer when
// COBALTIX_SIMULATION is set, else the Linux one; recorded when COBALTIX_RECORD names a file.
std::unique_ptr<Platform> CreatePlatformFromEnvironment();
std::unique_ptr<Platform> CreateLinuxPlatform();
// Throws nothing: a missing or unreadable file gives a simulation without disks.
std::unique_ptr<Platform> CreateSimulatedPlatform(const std::string& simulationFile);

}  // namespace cobaltix
