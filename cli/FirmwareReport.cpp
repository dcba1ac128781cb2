/*
 * Turns the outcome of a check or an update into output, either one JSON object or lines for a
 * person. Both forms read the same fields and take an unset optional as not known: the lines drop
 * it, while the JSON writes null for some keys and leaves others out.
 */
#include "cli/FirmwareReport.h"

#include <cstdio>

#include "cli/MicrocodeReport.h"
#include "cli/TerminalText.h"
#include "common/JsonText.h"
#include "common/StatusCodes.h"
#include "service/DriveStepsJson.h"

namespace cobaltix::cli {
namespace {

// Gives null for an unset value, so the key stays in the object and a reader can rely on finding
// it.
template <typename T>
json::Value Optional(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value();
}

}  // namespace

std::string FirmwareReport::ToJson() const {
  json::Value out{{"outcome", outcome},
                  {"status", Optional(status)},
                  {"message", message},
                  {"model", Optional(model)},
                  {"revision", Optional(revision)},
                  {"newRevision", Optional(newRevision)},
                  {"imagePath", Optional(imagePath)}};
  if (microcode) out["downloadMicrocode"] = MicrocodeSupportToJson(*microcode);
  // The plan decides for both keys. When no segment size fits, the plan gives the reason and
  // segmentBlocks is null.
  if (segmentPlan) {
    out["segmentBlocks"] = Optional(segmentBlocks);
    out["segmentPlan"] = *segmentPlan;
  }
  if (revisionMatches) out["revisionMatches"] = *revisionMatches;
  if (pendingPowerCycle) out["pendingPowerCycle"] = *pendingPowerCycle;
  out["note"] = Optional(note);
  out["detail"] = Optional(detail);
  return json::Text(out);
}

std::string FirmwareReport::ToText() const {
  std::string text;
  if (model) {
    text += "Device:    " + Printable(*model) +
            (revision ? "  (firmware " + Printable(*revision) + ")" : std::string()) + "\n";
  }
  if (imagePath) text += "Image:     " + Printable(*imagePath) + "\n";
  if (microcode) text += "Microcode: " + MicrocodeSummary(*microcode) + "\n";
  if (segmentPlan) text += "Segments:  " + Printable(*segmentPlan) + "\n";
  // The blank line sets the drive's lines apart from the message; without a drive the message
  // comes first.
  if (!text.empty()) text += "\n";
  text += PrintableLines(message) + "\n";
  if (note) text += PrintableLines(*note) + "\n";
  // Without an image path there is no update to remark on, so the notice is held back.
  if (microcode && imagePath && !MicrocodeNotice(*microcode).empty()) text += MicrocodeNotice(*microcode) + "\n";
  if (detail) text += "Detail: " + Printable(*detail) + "\n";
  // A success code is left out here, although the JSON form gives it.
  if (status && status::Failed(*status)) text += "Status code: " + std::to_string(*status) + "\n";
  return text;
}

void FirmwareReport::Print(bool json) const {
  const std::string text = json ? ToJson() + "\n" : ToText();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace cobaltix::cli
