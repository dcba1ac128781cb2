#pragma once
// One device scan: runs the drive enumeration over the volume table this scanner keeps and
// tells how the result compares with the device listed before.
#include <vector>

#include "device/DriveEnumeration.h"
#include "platform/Platform.h"

namespace cobaltix {

class CDeviceScanner {
 public:
  enum class Outcome {
    kSeveral,    // more than one candidate: refused
    kUnchanged,  // the same device as before, or none before and none now
    kChanged,    // found holds the new list (empty or one device)
  };

  explicit CDeviceScanner(Platform& platform) : m_platform(platform) {}

  Outcome Scan(const std::vector<DEVICE_INFO>& listed, std::vector<DEVICE_INFO>& found);

  // Same device: USB identity and storage number byte for byte; volumes and IDENTIFY data
  // take no part, so a drive that only gains or loses a volume stays the same.
  static bool IsSameDevice(const DEVICE_INFO& a, const DEVICE_INFO& b);

 private:
  Platform& m_platform;
  VolumeTable m_volumeTable;
};

}  // namespace cobaltix
