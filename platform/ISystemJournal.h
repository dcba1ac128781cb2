#pragma once
// The system's log of notable events: the journal where there is one, else syslog. A run on
// simulated drives gets a journal that keeps nothing, so that no made-up update ever appears
// among the system's records.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cobaltix {

class ISystemJournal {
 public:
  // Journal field name (upper-case letters, digits, underscore) and its value.
  using Field = std::pair<std::string, std::string>;

  virtual ~ISystemJournal() = default;
  // One entry with the syslog priority (LOG_ERR, LOG_NOTICE, ...); fields holds MESSAGE
  // and the entry's own fields. True when the entry was handed to the journal or syslog.
  virtual bool Send(int priority, const std::vector<Field>& fields) = 0;
};

}  // namespace cobaltix
