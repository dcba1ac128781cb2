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
  std::optional<std::string> detail;  // where and why a step failed

  std::string ToJson() const;
  std::string ToText() const;
  // Writes the report to stdout in the chosen form.
  void Print(bool json) const;
};

}  // namespace cobaltix::cli
