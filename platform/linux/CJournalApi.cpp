/*
 * Binds sd_journal_sendv into one pointer that Load fills and Unload clears before closing the
 * library; while it is null, SendV answers -ENOSYS instead of calling it.
 */
#include "platform/linux/CJournalApi.h"

#include <cerrno>

namespace cobaltix {

LibraryResult CJournalApi::Load(const char* library) {
  Unload();
  const CDynamicLibrary::Symbol entries[] = {
      {"sd_journal_sendv", reinterpret_cast<void**>(&m_sendv)},
  };
  return m_library.Load(library, entries);
}

void CJournalApi::Unload() {
  m_sendv = nullptr;
  m_library.Close();
}

int CJournalApi::SendV(const iovec* fields, int count) const {
  return m_sendv != nullptr ? m_sendv(fields, count) : -ENOSYS;
}

}  // namespace cobaltix
