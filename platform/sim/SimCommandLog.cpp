/*
 * Turns command blocks and volume operations into text lines, appends each to the log file if one
 * is named, then keeps it in a bounded queue. Both kinds pass through Append before they are
 * queued, so the file shows them in call order while memory holds them apart.
 */
#include "platform/sim/SimCommandLog.h"

#include <fcntl.h>
#include <unistd.h>

namespace cobaltix {

SimCommandLog::SimCommandLog(std::string logFile) : m_logFile(std::move(logFile)) {}

// A block 85 08 of length 512 for /dev/sdb becomes "/dev/sdb", tab, "85 08", tab, "512".
std::string SimCommandLog::FormatLine(const SimCommandRecord& record) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = record.devicePath;
  line += '\t';
  for (size_t i = 0; i < record.cdb.size(); ++i) {
    if (i > 0) line += ' ';
    line += kHex[record.cdb[i] >> 4];
    line += kHex[record.cdb[i] & 0x0F];
  }
  line += '\t';
  line += std::to_string(record.dataLength);
  return line;
}

void SimCommandLog::Append(const std::string& line) const {
  if (m_logFile.empty()) return;
  // One write per line with O_APPEND, so several processes can share one log.
  const std::string text = line + '\n';
  // Opened anew for each line, so a log deleted during a run is created again.
  int fd = open(m_logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;  // a log that cannot be written must not change what the device answers
    close(fd);
  }
}

void SimCommandLog::RecordVolume(const std::string& volumePath, const char* operation) {
  std::string line = volumePath + '\t' + operation;
  Append(line);
  m_volumeEntries.push_back(std::move(line));
  if (m_volumeEntries.size() > kMaxEntries) m_volumeEntries.pop_front();
}

void SimCommandLog::Record(const std::string& devicePath, const uint8_t* cdb, size_t cdbLength, uint32_t dataLength) {
  SimCommandRecord record{devicePath, std::vector<uint8_t>(cdb, cdb + cdbLength), dataLength};
  // Must come before the move below, which empties the record.
  Append(FormatLine(record));
  m_entries.push_back(std::move(record));
  if (m_entries.size() > kMaxEntries) m_entries.pop_front();
}

}  // namespace cobaltix
