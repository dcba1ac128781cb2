#pragma once
// The drive's command log: one line per command block received, in the simulated layer's
// format (device path, block bytes in hex, data length). The kernel names the disk only
// after its first commands (INQUIRY, capacity, the partition table), so lines are held
// until the name is known and then written with it. The transport thread records, the
// main thread names the disk: a mutex guards both.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/SimCommandLog.h"

namespace cobaltix::usbdrive {

// The device path of lines whose disk the kernel never named.
inline constexpr char kUnnamedDisk[] = "?";

class CommandLogFile {
 public:
  CommandLogFile() = default;
  ~CommandLogFile();
  CommandLogFile(const CommandLogFile&) = delete;
  CommandLogFile& operator=(const CommandLogFile&) = delete;

  // Creates (truncates) the log file; false with errno set when it cannot be written.
  bool Open(const std::string& path);
  void Record(std::span<const uint8_t> cdb, uint32_t dataLength);
  // The kernel's name for the disk ("/dev/sdc"): the held lines are written now.
  void SetDevicePath(const std::string& devicePath);

 private:
  void WriteLocked(const SimCommandRecord& record);

  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
  std::string m_devicePath;
  std::vector<SimCommandRecord> m_held;
};

}  // namespace cobaltix::usbdrive
