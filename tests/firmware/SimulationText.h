#pragma once
// Simulation files for the firmware tests: one supported drive at /dev/sdb behind a SAT
// bridge, with two mounted volumes, that takes 0102 to 0105 with a complete download.
#include <string>

namespace cobaltix::test {

inline constexpr char kSimModel[] = "VALDREN ORLET-2T";
inline constexpr char kSimRevision[] = "0102";
inline constexpr char kSimNewRevision[] = "0105";
inline constexpr char kSimDevicePath[] = "/dev/sdb";

// diskExtra: more keys of [Disk0] (one per line; Present and Sat are left to it, as the first
// of duplicate keys wins); acLine: [Power] ACLineStatus.
inline std::string SupportedDriveSimulation(const std::string& diskExtra = {}, int acLine = 1,
                                            const std::string& model = kSimModel,
                                            const std::string& revision = kSimRevision) {
  return "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
         "Bus=usb\nRemovable=0\nModel=" +
         model + "\nRevision=" + revision + "\nNewRevision=0105\nVolumes=sdb1,sdb2\nMounted=sdb1,sdb2\n" + diskExtra +
         "\n[Power]\nACLineStatus=" + std::to_string(acLine) + "\n";
}

}  // namespace cobaltix::test
