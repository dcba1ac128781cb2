#pragma once
// The one-run-at-a-time lock of the drive steps between programs: the service and a
// `--direct` command line take the same lock file, so that no two of them ever send
// command blocks to the drives at once. An exclusive flock, taken without waiting: a
// second taker is told at once that the drives are busy. The kernel drops it when the
// holder ends, however it ends.
#include <string>

#include "common/Result.h"

namespace cobaltix {

// Where the service and `cobaltix-cli --direct` meet.
inline constexpr char kRunLockFolder[] = "/run/cobaltix";
inline constexpr char kRunLockPath[] = "/run/cobaltix/drive-steps.lock";

class RunLock {
 public:
  // path empty: a lock that never refuses (the simulated and replayed layers, which no
  // other program shares).
  explicit RunLock(std::string path);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // kBusy while another program holds the lock; kFailed when the lock file cannot be made.
  StepResult Take();
  void Release();

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace cobaltix
