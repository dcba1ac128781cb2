#pragma once
// Another owner's platform, lent for a while: a recording wraps it for some steps and then
// ends, and the platform goes on without it.
#include "platform/Platform.h"

namespace cobaltix {

class BorrowedPlatform : public Platform {
 public:
  explicit BorrowedPlatform(Platform& lent) : m_lent(lent) {}

  IDeviceIo& Io() override { return m_lent.Io(); }
  IDeviceDatabase& Database() override { return m_lent.Database(); }
  IVolumes& Volumes() override { return m_lent.Volumes(); }
  IPower& Power() override { return m_lent.Power(); }
  IClock& Clock() override { return m_lent.Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_lent.SleepInhibitor(); }
  bool IsSimulated() const override { return m_lent.IsSimulated(); }

 private:
  Platform& m_lent;
};

}  // namespace cobaltix
