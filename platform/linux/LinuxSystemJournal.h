#pragma once
// The system journal through libsystemd (loaded at run time); where the library is missing or
// no journal listens, the entry's MESSAGE goes to syslog instead.
#include "platform/ISystemJournal.h"
#include "platform/linux/CJournalApi.h"

namespace cobaltix {

class LinuxSystemJournal : public ISystemJournal {
 public:
  static constexpr const char* kIdentifier = "cobaltix";

  // library: the libsystemd to load (tests name a missing one to force the fallback).
  explicit LinuxSystemJournal(const char* library = CJournalApi::kLibraryName);
  bool Send(int priority, const std::vector<Field>& fields) override;

 private:
  CJournalApi m_api;
};

}  // namespace cobaltix
