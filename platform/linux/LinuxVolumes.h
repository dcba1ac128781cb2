#pragma once
#include "platform/IVolumes.h"

namespace cobaltix {

class LinuxVolumes : public IVolumes {
 public:
  std::vector<VolumeRecord> ListVolumes() override;
  bool Unmount(const std::string& name) override;
  Handle OpenExclusive(const std::string& name, bool* gone) override;
  void Close(Handle handle) override;
  void NotifyChange(const std::string& name) override;
};

}  // namespace cobaltix
