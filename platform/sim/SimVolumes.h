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
  // Kept apart from the volume log, which stays as recordings know it.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) override {
    m_machine.MarkUnderUpdate(disk, underUpdate);
  }

 private:
  SimMachine& m_machine;
};

}  // namespace cobaltix
