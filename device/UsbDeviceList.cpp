#include "device/UsbDeviceList.h"

namespace cobaltix {

// Placeholder until the USB device list lands.
void EnumUsbDevices(IDeviceDatabase&, IDeviceIo&, std::vector<_USBDEVICE_INFO>& list) { list.clear(); }

}  // namespace cobaltix
