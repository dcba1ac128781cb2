#include "CommandLogFile.h"

namespace cobaltix::usbdrive {

CommandLogFile::~CommandLogFile() {
  if (m_file == nullptr) return;
  // The kernel never named the disk: what it sent still goes out, under a placeholder.
  for (SimCommandRecord& record : m_held) {
    record.devicePath = std::string(kUnnamedDisk);  // assigning the array trips GCC 12's -Wrestrict (a false alarm)
    WriteLocked(record);
  }
  std::fclose(m_file);
}

bool CommandLogFile::Open(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_file = std::fopen(path.c_str(), "we");
  return m_file != nullptr;
}

void CommandLogFile::WriteLocked(const SimCommandRecord& record) {
  const std::string line = SimCommandLog::FormatLine(record) + '\n';
  std::fputs(line.c_str(), m_file);
  // A reader watches the log while the drive runs: every line goes out at once.
  std::fflush(m_file);
}

void CommandLogFile::Record(std::span<const uint8_t> cdb, uint32_t dataLength) {
  std::lock_guard lock(m_mutex);
  if (m_file == nullptr) return;
  SimCommandRecord record{m_devicePath, {cdb.begin(), cdb.end()}, dataLength};
  if (m_devicePath.empty()) {
    m_held.push_back(std::move(record));
  } else {
    WriteLocked(record);
  }
}

void CommandLogFile::SetDevicePath(const std::string& devicePath) {
  std::lock_guard lock(m_mutex);
  m_devicePath = devicePath;
  if (m_file == nullptr) return;
  for (SimCommandRecord& record : m_held) {
    record.devicePath = devicePath;
    WriteLocked(record);
  }
  m_held.clear();
}

}  // namespace cobaltix::usbdrive
