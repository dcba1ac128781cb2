/*
 * Picks one disk section out of a simulation file and shapes it into the drive that is served,
 * then derives that drive's INQUIRY strings. LoadDriveSection reads, parses and selects, and
 * reports a failure through nullopt and the error text; InquiryOf works on the resulting config
 * and cannot fail. Neither keeps state between calls.
 */
#include "DriveDescription.h"

#include <limits>

#include "common/CRegularFile.h"

namespace cobaltix::usbdrive {
namespace {

constexpr uint64_t kMaxSimulationBytes = 1 << 20;
constexpr char kFriendlySuffix[] = " USB Device";
constexpr size_t kVendorWidth = 8;
constexpr size_t kProductWidth = 16;
constexpr size_t kRevisionWidth = 4;
constexpr char kDefaultSerial[] = "CXUSBDRIVE0001";

}  // namespace

std::optional<SimDiskConfig> LoadDriveSection(const std::string& file, std::optional<unsigned> disk,
                                              std::string* error) {
  std::string text;
  std::string why;
  if (!CRegularFile::ReadText(file, kMaxSimulationBytes, CRegularFile::Links::kFollow, text, &why)) {
    *error = file + ": " + why;
    return std::nullopt;
  }
  const SimulationConfig config = SimulationFile::Parse(text, SimulationFile::DevicePaths::kOptional);
  for (const SimDiskConfig& section : config.disks) {
    // Without a disk number the first section wins. If the chosen section has no Vid the search
    // ends with an error; it does not move on to a later section.
    if (disk && section.index != *disk) continue;
    if (section.vid == 0) {
      *error = file + ": [Disk" + std::to_string(section.index) + "] names no USB vendor (Vid)";
      return std::nullopt;
    }
    SimDiskConfig drive = section;
    // Behind a USB bridge whatever the file says; the kernel's queue limits what one
    // command moves, not the model.
    drive.usbBus = true;
    drive.present = true;
    drive.maxTransferBytes = std::numeric_limits<uint32_t>::max();
    return drive;
  }
  *error = file + (disk ? ": no [Disk" + std::to_string(*disk) + "] section" : ": no [DiskN] section");
  return std::nullopt;
}

InquiryIdentity InquiryOf(const SimDiskConfig& config) {
  std::string name = config.friendlyName;
  const std::string suffix = kFriendlySuffix;
  // The size must be strictly greater, so a name that is nothing but the suffix is not emptied
  // here.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.erase(name.size() - suffix.size());
  }
  if (name.empty()) name = config.model;
  InquiryIdentity identity;
  const size_t blank = name.find(' ');
  // Splits at the first blank: "ACME Disk 2000 USB Device" has become "ACME Disk 2000" and gives
  // vendor "ACME" and product "Disk 2000". Without a blank, find returns npos, the minimum is 8,
  // and the product is not set.
  identity.vendor = name.substr(0, std::min(blank, kVendorWidth));
  if (blank != std::string::npos) identity.product = name.substr(blank + 1, kProductWidth);
  identity.revision = config.revision.substr(0, kRevisionWidth);
  identity.serial = config.serial.empty() ? kDefaultSerial : config.serial;
  identity.removable = config.removable;
  return identity;
}

}  // namespace cobaltix::usbdrive
