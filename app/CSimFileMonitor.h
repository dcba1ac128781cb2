#pragma once
// The simulated layer's hot-plug: a change of the simulation file is a device event, so a
// test or a demo plugs and unplugs drives by rewriting the file.
#include <string>

#include "app/IDeviceMonitor.h"

namespace cobaltix {

class CSimFileMonitor : public IDeviceMonitor {
 public:
  explicit CSimFileMonitor(std::string path);
  int Fd() const override { return -1; }
  bool TakeEvents() override;

 private:
  std::string Stamp() const;
  std::string m_strPath;
  std::string m_strStamp;
};

}  // namespace cobaltix
