#include "device/DriveEnumeration.h"

namespace cobaltix {

// Placeholder until the enumeration lands.
int BuildVolumeTable(IVolumes&, VolumeTable& table) {
  table.clear();
  return 1;
}
int EnumDevices(Platform&, VolumeTable& table, std::vector<_DEVICE_INFO>& list) {
  table.clear();
  list.clear();
  return 1;
}
int GetDeviceDisplayName(const _DEVICE_INFO& info, std::string& text) {
  text = info.UsbInfo.FriendlyName;
  return 1;
}
std::vector<std::string> VolumeNamesOfMask(const std::string&, uint32_t) { return {}; }

}  // namespace cobaltix
