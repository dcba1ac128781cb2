#include "app/CDeviceScanner.h"

#include <cstring>

namespace cobaltix {

bool CDeviceScanner::IsSameDevice(const DEVICE_INFO& a, const DEVICE_INFO& b) {
  return std::memcmp(&a.UsbInfo, &b.UsbInfo, sizeof(a.UsbInfo)) == 0 &&
         std::memcmp(&a.StorageNumber, &b.StorageNumber, sizeof(a.StorageNumber)) == 0;
}

CDeviceScanner::Outcome CDeviceScanner::Scan(const std::vector<DEVICE_INFO>& listed, std::vector<DEVICE_INFO>& found) {
  found.clear();
  EnumDevices(m_platform, m_volumeTable, found);
  if (found.size() > 1) return Outcome::kSeveral;
  bool changed = found.size() != listed.size() || (found.size() == 1 && !IsSameDevice(found[0], listed[0]));
  return changed ? Outcome::kChanged : Outcome::kUnchanged;
}

}  // namespace cobaltix
