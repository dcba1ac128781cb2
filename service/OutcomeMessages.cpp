/*
 * Turns the way a check or an update ended into string ids and flags, and those into text. The
 * MessageOf overloads pick the record without knowing any language, so a caller can read the error
 * flag before or without building text; MessageText then looks the ids up in one language.
 */
#include "service/OutcomeMessages.h"

#include "common/StringTable.h"

namespace cobaltix {

namespace {
constexpr char kParagraphBreak[] = "\n\n";
}  // namespace

OutcomeMessage MessageOf(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::kAvailable:
      return {};
    case CheckOutcome::kLatest:
      return {kStrAlreadyLatest, 0, false, false};
    case CheckOutcome::kNoUpdate:
      return {kStrNoUpdateNeeded, 0, false, false};
    case CheckOutcome::kUnsupported:
      return {kStrNotSupported, 0, true, false};
    case CheckOutcome::kImageUnusable:
      // An image the transfer would refuse: what a failed transfer says.
      return {kStrUnexpectedError, 0, true, false};
  }
  // Reached only by a value that is none of the cases above; it is told as a fault rather than
  // passed off as nothing to tell.
  return {kStrUnexpectedError, 0, true, false};
}

OutcomeMessage MessageOf(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kUpdated:
      // The one record with both a revision to fill in and a second paragraph: with "0105" the
      // text is the success string naming 0105, a blank line, then the power-cycle string.
      return {kStrUpdateSucceeded, kStrPowerCycle, false, true};
    case UpdateOutcome::kOnBattery:
      return {kStrOnBattery, 0, true, false};
    case UpdateOutcome::kLockFailed:
      return {kStrCannotLock, 0, true, false};
    case UpdateOutcome::kFailed:
      return {kStrUnexpectedError, 0, true, false};
  }
  return {kStrUnexpectedError, 0, true, false};
}

std::string MessageText(const OutcomeMessage& message, int language, const std::string& newRevision) {
  // An id of 0 ends it here, so a second paragraph is not looked at without a first.
  if (message.text == 0) return {};
  std::string text = message.revision ? FormatLocalString(language, message.text, {newRevision})
                                      : GetLocalString(language, message.text);
  if (message.then != 0) text += kParagraphBreak + GetLocalString(language, message.then);
  return text;
}

}  // namespace cobaltix
