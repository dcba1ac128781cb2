/*
 * Collects what sysfs knows about one disk. The device name is resolved through class/block to its
 * real folder, a partition is swapped for its disk, and the disk's own attributes are read there.
 * A walk up the parent folders then looks for the USB interface and the USB device above the disk.
 * Missing attributes leave empty or zero facts; only an unknown device or a null result pointer
 * makes the call fail.
 */
#include "platform/linux/SysfsDiskFacts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/SysfsAttribute.h"

namespace cobaltix {

namespace {

// The queue limits that decide how large a command's transfer may be.
constexpr const char* kQueueLimits[] = {"max_hw_sectors_kb", "max_sectors_kb",     "max_segments",
                                        "max_segment_size",  "logical_block_size", "physical_block_size"};

// Empty when unreadable: a recording shows a missing attribute as an empty value.
std::string Read(const std::string& path) { return ReadSysfsAttribute(path).value_or(std::string()); }

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Without a slash npos + 1 wraps to 0, so the whole text is the name; an empty path stays empty.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The whole text must be hex and fit 16 bits: "0781" gives 0x0781, while an empty text, "12g4" and
// "12345" give 0.
uint16_t Hex16(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  return text.empty() || *end != '\0' || value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace

bool SysfsDiskFacts::Describe(const std::string& devicePath, DiskFacts* facts) const {
  if (facts == nullptr) return false;
  std::string node = RealPath(m_root + "/class/block/" + BaseName(devicePath));
  if (node.empty()) return false;
  // A partition's folder sits inside its disk's.
  if (Exists(node + "/partition")) node = Parent(node);

  // Filled aside and moved out at the end, so a failed call leaves the caller's facts as they
  // were.
  DiskFacts f;
  f.devicePath = "/dev/" + BaseName(node);
  f.devNumber = Read(node + "/dev");
  f.diskseq = std::strtoull(Read(node + "/diskseq").c_str(), nullptr, 10);
  f.removable = Read(node + "/removable") == "1";
  f.vendor = Read(node + "/device/vendor");
  f.model = Read(node + "/device/model");
  for (const char* limit : kQueueLimits) {
    const std::string value = Read(node + "/queue/" + limit);
    if (!value.empty()) f.queue[limit] = value;
  }
  // Up from the disk: the USB interface carries the driver, the USB device the ids.
  const std::string root = RealPath(m_root);
  // The paths are resolved, so the folder tree is the device tree. The size test ends the walk at
  // the sysfs root; Parent alone would stay at "/" for ever.
  for (std::string dir = Parent(node); dir.size() > root.size() && dir.compare(0, root.size(), root) == 0;
       dir = Parent(dir)) {
    if (f.driver.empty() && Exists(dir + "/bInterfaceClass")) {
      const std::string driver = BaseName(RealPath(dir + "/driver"));
      if (driver == "usb-storage" || driver == "uas") f.driver = driver;
    }
    if (Exists(dir + "/idVendor")) {
      f.usb = true;
      f.vid = Hex16(Read(dir + "/idVendor"));
      f.pid = Hex16(Read(dir + "/idProduct"));
      f.bcdDevice = Read(dir + "/bcdDevice");
      // The nearest idVendor is the disk's own USB device. Going on would let a hub above it
      // overwrite the ids.
      break;
    }
  }
  if (!f.vendor.empty() || !f.model.empty()) {
    f.friendlyName = f.vendor + (f.vendor.empty() ? "" : " ") + f.model + (f.usb ? " USB Device" : "");
  }
  *facts = std::move(f);
  return true;
}

}  // namespace cobaltix
