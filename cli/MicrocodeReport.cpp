#include "cli/MicrocodeReport.h"

namespace cobaltix::cli {

namespace {

void OptionalNumber(JsonWriter& json, const char* key, const std::optional<uint16_t>& value) {
  if (value) {
    json.Number(key, *value);
  } else {
    json.Null(key);
  }
}

}  // namespace

void WriteMicrocodeJson(JsonWriter& json, const MicrocodeSupport& support) {
  json.BeginObject("downloadMicrocode");
  json.Bool("supported", support.supported);
  json.Bool("offsetsSupported", support.offsetsSupported);
  json.Bool("offsetsEnabled", support.offsetsEnabled);
  OptionalNumber(json, "minBlocks", support.minBlocks);
  OptionalNumber(json, "maxBlocks", support.maxBlocks);
  json.EndObject();
}

std::string MicrocodeSummary(const MicrocodeSupport& support) {
  std::string text = support.supported ? "supported" : "not advertised";
  text += support.OffsetsAdvertised() ? ", mode 03h supported" : ", mode 03h not advertised";
  if (support.minBlocks || support.maxBlocks) {
    text += ", segments of " + (support.minBlocks ? std::to_string(*support.minBlocks) : std::string("?")) + " to " +
            (support.maxBlocks ? std::to_string(*support.maxBlocks) : std::string("?")) + " blocks";
  }
  return text;
}

std::string MicrocodeNotice(const MicrocodeSupport& support) {
  if (!support.supported) return kTextMicrocodeNotAdvertised;
  if (!support.OffsetsAdvertised()) return kTextOffsetsNotAdvertised;
  return {};
}

}  // namespace cobaltix::cli
