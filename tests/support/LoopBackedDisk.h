#pragma once
// A real loop block device backed by a zero-filled file, for tests that need a kernel block
// device (root only). Detached when destroyed; marked auto-clear so that a crashed test
// does not leave it attached once its descriptors are gone.
#include <cstddef>
#include <string>

namespace cobaltix::test {

class LoopBackedDisk {
 public:
  LoopBackedDisk(const std::string& backingFile, size_t bytes);
  ~LoopBackedDisk();
  LoopBackedDisk(const LoopBackedDisk&) = delete;
  LoopBackedDisk& operator=(const LoopBackedDisk&) = delete;

  // False when no loop device could be attached; Reason() says why, for GTEST_SKIP.
  bool Available() const { return m_loopFd >= 0; }
  const std::string& Reason() const { return m_reason; }
  const std::string& Path() const { return m_path; }
  int Number() const { return m_number; }

 private:
  int m_loopFd = -1;
  int m_number = -1;
  std::string m_path;
  std::string m_reason;
};

}  // namespace cobaltix::test
