#include "platform/linux/LinuxVolumes.h"

namespace cobaltix {

// Placeholder until the Linux volume layer lands.
std::vector<VolumeRecord> LinuxVolumes::ListVolumes() { return {}; }
bool LinuxVolumes::Unmount(const std::string&) { return false; }
Handle LinuxVolumes::OpenExclusive(const std::string&, bool* gone) {
  if (gone) *gone = true;
  return kInvalidHandle;
}
void LinuxVolumes::Close(Handle) {}
void LinuxVolumes::NotifyChange(const std::string&) {}

}  // namespace cobaltix
