#pragma once
// The USB device list: fixed-media USB mass-storage disks, in the database's walk order.
#include <vector>

#include "device/AtaTypes.h"
#include "platform/IDeviceDatabase.h"
#include "platform/IDeviceIo.h"

namespace cobaltix {

inline constexpr size_t kMaxUsbDisks = 24;

// Empties list and fills it with the disks whose media are not removable.
void EnumUsbDevices(IDeviceDatabase& database, IDeviceIo& io, std::vector<USBDEVICE_INFO>& list);

}  // namespace cobaltix
