#include "cli/FirmwareReport.h"

#include <cstdio>

#include "cli/JsonWriter.h"
#include "cli/MicrocodeReport.h"
#include "cli/TerminalText.h"
#include "common/StatusCodes.h"

namespace cobaltix::cli {
namespace {

void OptionalString(JsonWriter& json, const char* key, const std::optional<std::string>& value) {
  if (value) {
    json.String(key, *value);
  } else {
    json.Null(key);
  }
}

}  // namespace

std::string FirmwareReport::ToJson() const {
  JsonWriter json;
  json.BeginObject();
  json.String("outcome", outcome);
  if (status) {
    json.Number("status", *status);
  } else {
    json.Null("status");
  }
  json.String("message", message);
  OptionalString(json, "model", model);
  OptionalString(json, "revision", revision);
  OptionalString(json, "newRevision", newRevision);
  OptionalString(json, "imagePath", imagePath);
  if (microcode) WriteMicrocodeJson(json, *microcode);
  if (segmentPlan) {
    if (segmentBlocks) {
      json.Number("segmentBlocks", *segmentBlocks);
    } else {
      json.Null("segmentBlocks");
    }
    json.String("segmentPlan", *segmentPlan);
  }
  if (revisionMatches) json.Bool("revisionMatches", *revisionMatches);
  if (pendingPowerCycle) json.Bool("pendingPowerCycle", *pendingPowerCycle);
  OptionalString(json, "note", note);
  OptionalString(json, "detail", detail);
  json.EndObject();
  return json.Text();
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
  if (!text.empty()) text += "\n";
  text += PrintableLines(message) + "\n";
  if (note) text += PrintableLines(*note) + "\n";
  if (microcode && imagePath && !MicrocodeNotice(*microcode).empty()) text += MicrocodeNotice(*microcode) + "\n";
  if (detail) text += "Detail: " + Printable(*detail) + "\n";
  if (status && status::Failed(*status)) text += "Status code: " + std::to_string(*status) + "\n";
  return text;
}

void FirmwareReport::Print(bool json) const {
  const std::string text = json ? ToJson() + "\n" : ToText();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace cobaltix::cli
