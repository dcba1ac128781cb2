#pragma once
// Places for polkit checks that wait for their answer, counted by caller (its unique bus
// name), by user and in all, each against a cap: one user's checks left waiting (an agent
// that never answers) cannot take the places of another user's, nor fill the service's bus
// connection, which the bus lets wait for only so many replies.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

namespace cobaltix {

class CheckQuota {
 public:
  struct Caps {
    size_t perCaller;
    size_t perUser;
    size_t overall;
  };

  explicit CheckQuota(Caps caps) : m_caps(caps) {}

  // A place for a check of this caller; false when one of the caps is reached.
  bool Take(const std::string& caller, uid_t uid);
  // Gives back a place Take gave.
  void Give(const std::string& caller, uid_t uid);
  size_t Taken() const { return m_taken; }

 private:
  Caps m_caps;
  std::map<std::string, size_t> m_byCaller;
  std::map<uid_t, size_t> m_byUser;
  size_t m_taken = 0;
};

}  // namespace cobaltix
