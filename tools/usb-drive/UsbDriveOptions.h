#pragma once
// The command line of cobaltix-usb-drive (other tools call it; keep it as it is):
//   cobaltix-usb-drive --simulation FILE [--disk N] --backing IMAGE [--log FILE] [--udc NAME]
#include <optional>
#include <string>
#include <vector>

namespace cobaltix::usbdrive {

struct UsbDriveOptions {
  std::string simulation;
  std::optional<unsigned> disk;  // N of [DiskN]; none: the first disk of the file
  std::string backing;
  std::string log;  // empty: no log
  std::string udc;  // empty: the only controller there is

  // Reads the arguments after the program name; nullopt with error set on a usage error.
  static std::optional<UsbDriveOptions> Parse(const std::vector<std::string>& args, std::string* error);
};

inline constexpr char kUsbDriveUsage[] =
    "usage: cobaltix-usb-drive --simulation FILE [--disk N] --backing IMAGE [--log FILE] [--udc NAME]\n";

}  // namespace cobaltix::usbdrive
