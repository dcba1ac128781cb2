#pragma once
// What `check` and `update` tell the user: one outcome with its text, printed either as
// lines for a person or as one JSON object
#include <optional>
#include <string>

#include "device/MicrocodeSupport.h"

namespace cobaltix::cli {

struct FirmwareReport {
  std::string outcome;               // e.g. "updated", "latest", "failed"
  std::optional<int> status;         // status code of the device step that decided, if any
  std::string message;               // the system's own text for the outcome
  std::optional<std::string> model;  // of the one device, when there is exactly one
  std::optional<std::string> revision;
  std::optional<std::string> newRevision;  // after an update
  std::optional<std::string> imagePath;    // when an image applies
  // What the one device's IDENTIFY data claim about DOWNLOAD MICROCODE, when there is one.
  std::optional<MicrocodeSupport> microcode;
  // The DOWNLOAD MICROCODE segment size chosen (blocks), and what decided it or why none fits.
  std::optional<uint32_t> segmentBlocks;
  std::optional<std::string> segmentPlan;
  // After an update: whether the drive reports the catalogue's newest revision, whether it
  // said it keeps the new firmware for after a power cycle, and what to add when in doubt.
  std::optional<bool> revisionMatches;
  std::optional<bool> pendingPowerCycle;
  std::optional<std::string> note;
  std::optional<std::string> detail;  // where and why a step failed

  std::string ToJson() const;
  std::string ToText() const;
  // Writes the report to stdout in the chosen form.
  void Print(bool json) const;
};

}  // namespace cobaltix::cli
