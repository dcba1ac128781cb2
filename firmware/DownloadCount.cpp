/*
 * Judges the Count value a drive returns after a download segment and words the message for an
 * answer that does not fit. The same value can be right or wrong depending on the segment's place,
 * so both functions need the same lastSegment flag, or the message contradicts the verdict.
 */
#include "firmware/DownloadCount.h"

#include <cstdio>

namespace cobaltix {

namespace {

const char* CountMeaning(uint8_t count) {
  switch (count) {
    case kCountNoIndication:
      return "no indication";
    case kCountMoreExpected:
      return "more segments expected";
    case kCountApplied:
      return "applied";
    case kCountSavedForPowerCycle:
      return "saved for activation";
    default:
      return "not a defined answer";
  }
}

}  // namespace

CountVerdict JudgeCount(uint8_t count, bool lastSegment) {
  if (!lastSegment) {
    // 02h or 03h after segment 1 of 4 is unexpected: the drive claims to be done with three
    // segments still unsent.
    return count == kCountNoIndication || count == kCountMoreExpected ? CountVerdict::kGoOn : CountVerdict::kUnexpected;
  }
  switch (count) {
    case kCountApplied:
      return CountVerdict::kApplied;
    case kCountSavedForPowerCycle:
      return CountVerdict::kSaved;
    case kCountNoIndication:
      return CountVerdict::kNoIndication;
    // 01h ends up here with the undefined values, since no segment is left to send.
    default:
      return CountVerdict::kUnexpected;
  }
}

std::string UnexpectedCountDetail(uint8_t count, bool lastSegment, uint32_t segment, uint32_t segments, uint32_t offset,
                                  uint32_t blocks) {
  char text[200];
  std::snprintf(
      text, sizeof text, "segment %u of %u (offset %u, %u blocks): the drive answered Count %02Xh (%s) %s", segment,
      segments, offset, blocks, count, CountMeaning(count),
      lastSegment ? "after the last segment, not 00h, 02h or 03h" : "before the last segment, not 00h or 01h");
  return text;
}

}  // namespace cobaltix
