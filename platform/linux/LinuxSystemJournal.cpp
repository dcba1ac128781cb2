#include "platform/linux/LinuxSystemJournal.h"

#include <syslog.h>

#include <string>

namespace cobaltix {

LinuxSystemJournal::LinuxSystemJournal(const char* library) { m_api.Load(library); }

bool LinuxSystemJournal::Send(int priority, const std::vector<Field>& fields) {
  std::string message;
  std::vector<std::string> lines;
  lines.reserve(fields.size() + 2);
  lines.push_back("PRIORITY=" + std::to_string(priority));
  lines.push_back(std::string("SYSLOG_IDENTIFIER=") + kIdentifier);
  for (const Field& field : fields) {
    if (field.first == "MESSAGE") message = field.second;
    // The native protocol takes any bytes in a value, new lines included, when sent this way.
    lines.push_back(field.first + "=" + field.second);
  }
  std::vector<iovec> vector;
  vector.reserve(lines.size());
  for (std::string& line : lines) vector.push_back({line.data(), line.size()});
  if (m_api.SendV(vector.data(), static_cast<int>(vector.size())) >= 0) return true;

  // No journal: syslog gets the message, which names the fields that matter.
  openlog(kIdentifier, LOG_PID, LOG_USER);
  syslog(priority, "%s", message.c_str());
  closelog();
  return true;
}

}  // namespace cobaltix
