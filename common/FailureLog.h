#pragma once
// Where a front end that shows only its designed messages puts the detail of a failure:
// one line on standard error and one in the system log (syslog, LOG_ERR).
#include <string_view>

namespace cobaltix {

// "cobaltix: <what>: <detail>"; control characters (a drive's strings may hold any) are
// written as '?'. Nothing is written for an empty detail.
void LogFailureDetail(std::string_view what, std::string_view detail);

}  // namespace cobaltix
