#pragma once
// sd_journal_sendv, bound at run time from libsystemd.so.0 so that the program still starts
// where the library is missing (then the journal falls back to syslog).
#include <sys/uio.h>

#include "common/CDynamicLibrary.h"

namespace cobaltix {

class CJournalApi {
 public:
  static constexpr const char* kLibraryName = "libsystemd.so.0";

  CJournalApi() = default;
  ~CJournalApi() { Unload(); }
  CJournalApi(const CJournalApi&) = delete;
  CJournalApi& operator=(const CJournalApi&) = delete;

  // (Re)loads the library; on failure the table stays empty and the result says which
  // library or function was missing.
  LibraryResult Load(const char* library = kLibraryName);
  void Unload();
  bool IsLoaded() const { return m_sendv != nullptr; }

  // sd_journal_sendv: 0 or a negative errno; -ENOSYS when the library is not loaded.
  int SendV(const iovec* fields, int count) const;

 private:
  CDynamicLibrary m_library;
  int (*m_sendv)(const iovec*, int) = nullptr;
};

}  // namespace cobaltix
