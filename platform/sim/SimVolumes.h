#pragma once
#include "platform/IVolumes.h"
#include "platform/sim/SimMachine.h"

namespace cobaltix {

// The volumes of the simulated disks, with their mounts and exclusive holds.
class SimVolumes : public IVolumes {
 public:
  explicit SimVolumes(SimMachine& machine) : m_machine(machine) {}
  std::vector<VolumeRecord> ListVolumes() override;
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) override;
  bool Unmount(const std::string& name) override;
  Handle OpenExclusive(const std::string& name, bool* gone) override;
  void Close(Handle handle) override;
  void NotifyChange(const std::string& name) override;
  // Nothing on a simulated machine probes its disks; its volume log stays as it was.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER&, bool) override {}

 private:
  SimMachine& m_machine;
};

}  // namespace cobaltix
