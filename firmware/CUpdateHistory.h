#pragma once
// The history of update runs that reached a drive: one JSON object a line in a file that only
// root reads (created 0600, appended to with O_APPEND and flushed to disk before the run
// reports), and the same record in the system journal. A history that cannot be written never
// stops an update: Append says why, and the front end tells the user.
#include <string>
#include <vector>

#include "firmware/UpdateRecord.h"
#include "platform/ISystemJournal.h"

namespace cobaltix {

struct HistoryWrite {
  bool kept = false;     // false: no history file is kept for this run (a simulation without one)
  bool written = false;  // the line is in the file, flushed
  std::string error;     // why it is not, when kept
};

struct HistoryRead {
  bool ok = false;  // false: the file exists but could not be read (error says why)
  std::string error;
  std::vector<UpdateRecord> records;  // newest first
  int damagedLines = 0;               // lines that are no record, skipped
};

class CUpdateHistory {
 public:
  static constexpr const char* kDefaultPath = "/var/lib/cobaltix/history.jsonl";
  static constexpr const char* kPathVariable = "COBALTIX_HISTORY";
  // A longer line is no record of ours.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  // path: the history file; empty keeps none (the journal then gets nothing either).
  // program: the front end, written into each record with this build's version.
  CUpdateHistory(std::string path, ISystemJournal& journal, std::string program);

  // COBALTIX_HISTORY when set; else the system's file for real drives, and none for a
  // simulation, whose made-up runs do not belong among the real ones.
  static std::string PathFromEnvironment(bool simulated);

  const std::string& Path() const { return m_strPath; }

  // Appends the record (its time, program and version filled in when empty) and sends it
  // to the journal.
  HistoryWrite Append(UpdateRecord record);
  // Every record of the file, newest first; a missing file is an empty history.
  HistoryRead Read() const;

 private:
  std::string m_strPath;
  ISystemJournal& m_journal;
  std::string m_strProgram;
};

}  // namespace cobaltix
