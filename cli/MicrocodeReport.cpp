/*
 * Words a drive's DOWNLOAD MICROCODE claims as a summary line and, where a claim is missing, as a
 * notice.
 */
#include "cli/MicrocodeReport.h"

namespace cobaltix::cli {

std::string MicrocodeSummary(const MicrocodeSupport& support) {
  std::string text = support.supported ? "supported" : "not advertised";
  text += support.OffsetsAdvertised() ? ", mode 03h supported" : ", mode 03h not advertised";
  // One known limit is enough: a maximum of 128 alone gives "segments of ? to 128 blocks".
  if (support.minBlocks || support.maxBlocks) {
    text += ", segments of " + (support.minBlocks ? std::to_string(*support.minBlocks) : std::string("?")) + " to " +
            (support.maxBlocks ? std::to_string(*support.maxBlocks) : std::string("?")) + " blocks";
  }
  return text;
}

std::string MicrocodeNotice(const MicrocodeSupport& support) {
  // Tested first, so a drive that lacks both claims gets one notice.
  if (!support.supported) return kTextMicrocodeNotAdvertised;
  if (!support.OffsetsAdvertised()) return kTextOffsetsNotAdvertised;
  return {};
}

}  // namespace cobaltix::cli
