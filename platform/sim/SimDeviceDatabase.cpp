/*
 * Answers disk listing and description by forwarding to the referenced machine, keeping no state
 * of its own.
 */
#include "platform/sim/SimDeviceDatabase.h"

namespace cobaltix {

std::vector<UsbDiskRecord> SimDeviceDatabase::ListUsbDisks(size_t maxDisks) { return m_machine.ListUsbDisks(maxDisks); }

bool SimDeviceDatabase::DescribeDisk(const std::string& devicePath, DiskFacts* facts) {
  return m_machine.DescribeDisk(devicePath, facts);
}

}  // namespace cobaltix
