#pragma once
// The simulation file: an INI file describing the simulated disks ([Disk0], [Disk1] ... in
// walk order) and the power supply ([Power]). The file is watched: Refresh() re-reads it
// whenever it changed, so a test or a demo can plug and unplug drives while a program runs.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace cobaltix {

inline constexpr uint32_t kSimDefaultMaxTransferBytes = 122880;
inline constexpr uint32_t kSimDefaultMaxSegmentBlocks = 128;
inline constexpr uint32_t kSimFollowMaxSegment = 0xFFFFFFFF;
inline constexpr uint32_t kSimDefaultCompleteCount = 0x02;

// One [DiskN] section.
struct SimDiskConfig {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string friendlyName;
  std::string devicePath;
  bool usbBus = true;  // Bus=usb; Bus=ata is a directly attached disk
  bool removable = false;
  bool present = true;
  bool sat = true;
  std::string model;
  std::string revision;
  std::vector<std::string> volumes;
  std::vector<std::string> mounted;
  std::vector<std::string> busyVolumes;
  std::vector<std::string> holders;  // "sdb1:dm-0": a stack built on the volume
  std::string serial;                // empty: "SIM" + disk name + N
  uint64_t diskSeq = 0;              // 0: N + 1
  uint32_t maxTransferBytes = kSimDefaultMaxTransferBytes;
  uint32_t maxSegmentBlocks = kSimDefaultMaxSegmentBlocks;
  uint32_t rejectSegment = 0;  // 0: none
  std::string newRevision;     // empty: the revision stays
  bool identifyAfterDownload = true;
  uint32_t detachAfterSegment = 0;  // 0: never
  uint32_t imageBlocks = 0;         // 0: a short segment ends the image
  // SHA-256 (hex) of the image the drive takes, as a drive checks the image it received
  // before applying it; any other image is refused with its last segment. Empty: any image.
  std::string imageSha256;
  // IDENTIFY words 234/235, the segment sizes claimed for mode 03h (0 or 65535: not stated);
  // kSimFollowMaxSegment takes maxSegmentBlocks.
  uint32_t microcodeMinBlocks = 1;
  uint32_t microcodeMaxBlocks = kSimFollowMaxSegment;
  // IDENTIFY words 83/86 (DOWNLOAD MICROCODE) and 119/120 (its mode 03h), as a drive sets them.
  uint16_t word83 = 0x7D01;
  uint16_t word86 = 0xBC01;
  uint16_t word119 = 0x4010;
  uint16_t word120 = 0x4010;
  uint32_t completeCount = kSimDefaultCompleteCount;  // Count returned when the image is complete
  uint32_t appliedAfterSegment = 0;                   // the Nth segment already answers Count 02h (0: none)
  bool returnResponse = true;                         // false: the bridge refuses RETURN RESPONSE INFORMATION
  uint32_t segmentDelayMs = 0;                        // time the drive takes per DOWNLOAD MICROCODE segment
  bool abandonOnInterrupt = false;                    // another command during a download discards it
  uint32_t index = 0;                                 // N of [DiskN]

  bool operator==(const SimDiskConfig&) const = default;
  // The same drive with perhaps other volumes, mounts or holders: what a running system
  // sees when something is mounted or unmounted, not a new disk.
  bool SameDrive(const SimDiskConfig& other) const;
};

inline constexpr int kSimMaxDiskIndex = 255;
inline constexpr uint32_t kSimMaxSegmentDelayMs = 60000;

struct SimulationConfig {
  std::vector<SimDiskConfig> disks;  // ascending N
  int acLineStatus = 255;

  bool operator==(const SimulationConfig&) const = default;
};

class SimulationFile {
 public:
  explicit SimulationFile(std::string path);

  // Re-reads the file when it changed since the last call (or was never read); true when
  // the configuration is different now. A missing or unreadable file is a machine without
  // disks.
  bool Refresh();
  const SimulationConfig& Config() const { return m_config; }
  const std::string& Path() const { return m_path; }

  // Whether a [DiskN] without a DevicePath is a disk: not for the simulated machine (nothing
  // could open or name it), but for a reader that serves the drive to a kernel, which names
  // the disk itself.
  enum class DevicePaths : uint8_t { kRequired, kOptional };
  // The configuration an INI text describes; garbage gives no disks.
  static SimulationConfig Parse(std::string_view text, DevicePaths paths = DevicePaths::kRequired);

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const;
  };
  static Stamp StampOf(const std::string& path);

  std::string m_path;
  bool m_read = false;
  Stamp m_stamp;
  std::string m_text;
  SimulationConfig m_config;
};

}  // namespace cobaltix
