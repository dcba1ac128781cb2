#pragma once
// Every command block the simulated devices receive: kept in memory for tests and, when a
// log file is named, appended to it one line per block:
//   DEVICE-PATH <TAB> BLOCK BYTES IN HEX, SPACE-SEPARATED <TAB> DATA LENGTH IN BYTES
// and, in the order they happen between those, one line per volume operation:
//   VOLUME-PATH <TAB> UNMOUNT | HOLD | RELEASE | CHANGE
// Not thread-safe: the owner serialises access.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace cobaltix {

struct SimCommandRecord {
  std::string devicePath;
  std::vector<uint8_t> cdb;
  uint32_t dataLength = 0;

  bool operator==(const SimCommandRecord&) const = default;
};

class SimCommandLog {
 public:
  // logFile may be empty: then only the in-memory log is kept.
  explicit SimCommandLog(std::string logFile);

  void Record(const std::string& devicePath, const uint8_t* cdb, size_t cdbLength, uint32_t dataLength);
  // One volume operation: "/dev/sdb33\tHOLD".
  void RecordVolume(const std::string& volumePath, const char* operation);
  std::vector<SimCommandRecord> Entries() const { return {m_entries.begin(), m_entries.end()}; }
  // The volume lines, as written to the file.
  std::vector<std::string> VolumeEntries() const { return {m_volumeEntries.begin(), m_volumeEntries.end()}; }
  void Clear() {
    m_entries.clear();
    m_volumeEntries.clear();
  }

  // The log file's line for a record, without the line feed.
  static std::string FormatLine(const SimCommandRecord& record);

 private:
  // A long demo polls for hours; keep the memory bounded.
  static constexpr size_t kMaxEntries = 100000;

  std::string m_logFile;
  std::deque<SimCommandRecord> m_entries;
  std::deque<std::string> m_volumeEntries;
  void Append(const std::string& line) const;
};

}  // namespace cobaltix
