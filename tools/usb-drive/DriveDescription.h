#pragma once
// The drive a simulation file describes, as the USB drive serves it: its [DiskN] section
// with the keys that describe the host side (device path, volumes, mounts, holders, disk
// sequence) left to the kernel, and what its bridge tells in INQUIRY.
#include <optional>
#include <string>

#include "ScsiTarget.h"
#include "platform/sim/SimulationFile.h"

namespace cobaltix::usbdrive {

// The section [Disk<disk>] of the file, or its first disk; nullopt with error set when the
// file cannot be read or has no such disk, or the disk names no USB vendor.
std::optional<SimDiskConfig> LoadDriveSection(const std::string& file, std::optional<unsigned> disk,
                                              std::string* error);

// The bridge's INQUIRY strings. FriendlyName is "VENDOR MODEL USB Device" as the system
// builds it from them, so they are taken from there (else from the model); the serial is
// the drive's.
InquiryIdentity InquiryOf(const SimDiskConfig& config);

}  // namespace cobaltix::usbdrive
