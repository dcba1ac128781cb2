#include "cli/MicrocodeReport.h"

namespace cobaltix::cli {

namespace {

json::Value OptionalNumber(const std::optional<uint16_t>& value) { return value ? json::Value(*value) : json::Value(); }

}  // namespace

json::Value MicrocodeJson(const MicrocodeSupport& support) {
  return json::Value{{"supported", support.supported},
                     {"offsetsSupported", support.offsetsSupported},
                     {"offsetsEnabled", support.offsetsEnabled},
                     {"minBlocks", OptionalNumber(support.minBlocks)},
                     {"maxBlocks", OptionalNumber(support.maxBlocks)}};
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
