/*
 * Builds one cleaned line and sends the same text to both outputs.
 */
#include "common/FailureLog.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace cobaltix {

void LogFailureDetail(std::string_view what, std::string_view detail) {
  if (detail.empty()) return;
  std::string line(what);
  line += ": ";
  line += detail;
  for (char& c : line) {
    // Where char is signed, UTF-8 bytes would be negative and fall under 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  std::fprintf(stderr, "cobaltix: %s\n", line.c_str());
  std::fflush(stderr);
  syslog(LOG_ERR, "%s", line.c_str());
}

}  // namespace cobaltix
