#include "platform/linux/CJournalApi.h"

#include <dlfcn.h>

#include <cerrno>

namespace cobaltix {

bool CJournalApi::Load(const char* library) {
  Unload();
  m_hModule = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (m_hModule == nullptr) return false;
  m_sendv = reinterpret_cast<int (*)(const iovec*, int)>(dlsym(m_hModule, "sd_journal_sendv"));
  if (m_sendv == nullptr) Unload();
  return IsLoaded();
}

void CJournalApi::Unload() {
  m_sendv = nullptr;
  if (m_hModule != nullptr) dlclose(m_hModule);
  m_hModule = nullptr;
}

int CJournalApi::SendV(const iovec* fields, int count) const {
  return m_sendv != nullptr ? m_sendv(fields, count) : -ENOSYS;
}

}  // namespace cobaltix
