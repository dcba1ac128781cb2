#pragma once
// The set of platform services the engine runs on: the real system, the simulated drive
// layer, or a replay (platform/factory picks one).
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

}  // namespace cobaltix
