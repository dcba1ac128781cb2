#pragma once
// What both front ends tell a person about how a check or an update ended: one table, so
// that the command line's message and the wizard's box never say different things. The
// command line prints the English text, the wizard the user's language.
#include <string>

#include "service/DriveStepTypes.h"

namespace cobaltix {

struct OutcomeMessage {
  int text = 0;           // the string's id; 0 when there is nothing to tell (an image applies)
  int then = 0;           // a second paragraph's id, 0 when none
  bool error = false;     // it tells of a fault (the wizard's error icon)
  bool revision = false;  // the first paragraph names the drive's new revision ("%s")
};

OutcomeMessage MessageOf(CheckOutcome outcome);
OutcomeMessage MessageOf(UpdateOutcome outcome);

// The message's text in language; newRevision fills a message that names it.
std::string MessageText(const OutcomeMessage& message, int language, const std::string& newRevision = {});

}  // namespace cobaltix
