#pragma once
// The steps of an update run one by one, as RunAll takes them, for tests that look between
// them: the power answer alone, the worker's completion on its own thread, the new
// revision read after the drive went away.
#include "firmware/CUpdateRun.h"

namespace cobaltix {

class CUpdateRunSteps {
 public:
  explicit CUpdateRunSteps(CUpdateRun& run) : m_run(run) {}

  bool PowerAllowsUpdate() { return m_run.PowerAllowsUpdate(); }
  bool Start(const DEVICE_INFO& device, const std::string& imagePath, CUpdateRun::DoneCallback onDone) {
    return m_run.Start(device, imagePath, std::move(onDone));
  }
  RunResult Join() { return m_run.Join(); }
  std::string IdentifyNewRevision() const { return m_run.IdentifyNewRevision(); }

 private:
  CUpdateRun& m_run;
};

}  // namespace cobaltix
