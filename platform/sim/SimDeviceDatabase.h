#pragma once
#include "platform/IDeviceDatabase.h"
#include "platform/sim/SimMachine.h"

namespace cobaltix {

// The USB disks of the simulation file (Bus=usb, not detached), in section order.
class SimDeviceDatabase : public IDeviceDatabase {
 public:
  explicit SimDeviceDatabase(SimMachine& machine) : m_machine(machine) {}
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override;
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) override;

 private:
  SimMachine& m_machine;
};

}  // namespace cobaltix
