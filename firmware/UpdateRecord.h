#pragma once
// One line of the update history: what was written to which drive, and how it ended. Kept as
// one JSON object a line; the same fields go to the system journal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/ISystemJournal.h"

namespace cobaltix {

// Journal MESSAGE_IDs of the two kinds of record, so that `journalctl MESSAGE_ID=...` finds them.
inline constexpr char kJournalUpdateSucceeded[] = "d5f1000820444beb921958ac47d1c043";
inline constexpr char kJournalUpdateFailed[] = "bd6b90c917214d5a9acc3942b9f29ed1";

// Outcomes a record can carry.
inline constexpr char kHistoryUpdated[] = "updated";
inline constexpr char kHistoryFailed[] = "failed";

struct UpdateRecord {
  std::string time;     // UTC, ISO 8601 ("2026-12-15T07:30:00Z")
  std::string program;  // the front end: "cobaltix" or "cobaltix-cli"
  std::string version;  // of the program
  std::string devicePath;
  std::string vid;  // hexadecimal, four digits
  std::string pid;
  std::string model;
  std::string serial;
  std::string revisionBefore;
  std::optional<std::string> revisionAfter;  // none when the drive could not be asked
  std::string imagePath;
  std::string imageSha256;  // empty when the image could not be read
  int64_t imageBytes = 0;
  int64_t segmentBytes = 0;  // the size of a full DOWNLOAD MICROCODE segment
  int64_t segmentCount = 0;  // segments the drive accepted
  std::string outcome;       // kHistoryUpdated or kHistoryFailed
  int64_t status = 0;        // the status code that decided the outcome
  int64_t messageId = 0;     // the text shown for the outcome (its string id)
  std::string detail;        // where and why, for a failure

  // The fields in their written order (a history line, and each record of `history --json`).
  nlohmann::ordered_json ToJson() const;
  // nullopt when the value is no object or lacks the time or outcome.
  static std::optional<UpdateRecord> FromJson(const nlohmann::ordered_json& value);
  // MESSAGE, MESSAGE_ID and one COBALTIX_... field for each field of the record.
  std::vector<ISystemJournal::Field> JournalFields() const;
  // The message a person reads in the journal.
  std::string Summary() const;
  bool Succeeded() const { return outcome == kHistoryUpdated; }
};

// The current time as the history writes it.
std::string HistoryTimeNow();

}  // namespace cobaltix
