/*
 * Forwards volume operations to the shared machine, which does the locking and keeps all state.
 */
#include "platform/sim/SimVolumes.h"

namespace cobaltix {

std::vector<VolumeRecord> SimVolumes::ListVolumes() { return m_machine.ListVolumes(); }
std::vector<VolumeRecord> SimVolumes::VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) {
  return m_machine.VolumesOfDisk(disk);
}
bool SimVolumes::Unmount(const std::string& name) { return m_machine.Unmount(name); }
Handle SimVolumes::OpenExclusive(const std::string& name, bool* gone) { return m_machine.OpenExclusive(name, gone); }
// Handles from OpenExclusive live in the same table as device handles, so one Close serves both.
void SimVolumes::Close(Handle handle) { m_machine.Close(handle); }
void SimVolumes::NotifyChange(const std::string& name) { m_machine.NotifyChange(name); }

}  // namespace cobaltix
