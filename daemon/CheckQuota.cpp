/*
 * Keeps two maps and a total in step: Take raises all three or none, and Give lowers all three or
 * none.
 */
#include "daemon/CheckQuota.h"

namespace cobaltix {

namespace {

// Looks up without inserting, so a refused Take leaves no entry behind.
template <typename Key>
size_t CountOf(const std::map<Key, size_t>& counts, const Key& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

template <typename Key>
void Release(std::map<Key, size_t>& counts, const Key& key) {
  const auto found = counts.find(key);
  if (found == counts.end()) return;
  // Erased at zero, so the maps hold only callers and users with a place taken.
  if (--found->second == 0) counts.erase(found);
}

}  // namespace

bool CheckQuota::Take(const std::string& caller, uid_t uid) {
  // With perCaller 2, a caller holding 1 passes and one holding 2 is refused.
  if (m_taken >= m_caps.overall || CountOf(m_byCaller, caller) >= m_caps.perCaller ||
      CountOf(m_byUser, uid) >= m_caps.perUser) {
    return false;
  }
  ++m_byCaller[caller];
  ++m_byUser[uid];
  ++m_taken;
  return true;
}

void CheckQuota::Give(const std::string& caller, uid_t uid) {
  // Only a place Take gave: counts that went wrong would let a caller past its cap.
  if (CountOf(m_byCaller, caller) == 0 || CountOf(m_byUser, uid) == 0) return;
  Release(m_byCaller, caller);
  Release(m_byUser, uid);
  // Cannot wrap below zero: the total equals the sum of the callers' counts, and this caller's was
  // at least 1.
  --m_taken;
}

}  // namespace cobaltix
