#pragma once
// Finding the disk the kernel made of the gadget: the block device below the USB device
// whose serial number is the gadget's own.
#include <optional>
#include <string>

namespace cobaltix::usbdrive {

// The kernel name ("sdc") of the disk on the USB device with that serial number, once the
// kernel has read its partition table; nullopt when none is there (yet).
std::optional<std::string> FindUsbDisk(const std::string& usbSerial);

}  // namespace cobaltix::usbdrive
