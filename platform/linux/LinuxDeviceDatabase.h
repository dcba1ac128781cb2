#pragma once
#include "platform/IDeviceDatabase.h"

namespace cobaltix {

class LinuxDeviceDatabase : public IDeviceDatabase {
 public:
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override;
};

}  // namespace cobaltix
