#include "platform/linux/LinuxDeviceDatabase.h"

namespace cobaltix {

// Placeholder until the libudev walk lands.
std::vector<UsbDiskRecord> LinuxDeviceDatabase::ListUsbDisks(size_t) { return {}; }

}  // namespace cobaltix
