#include "platform/sim/SimDeviceDatabase.h"

namespace cobaltix {

std::vector<UsbDiskRecord> SimDeviceDatabase::ListUsbDisks(size_t maxDisks) { return m_machine.ListUsbDisks(maxDisks); }

}  // namespace cobaltix
