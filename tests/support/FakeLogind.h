#pragma once
// A private D-Bus system bus (dbus-daemon) in a temporary folder, with or without a fake
// logind on it (python3-dbusmock's logind template), for testing the sleep inhibitor
// against a real bus. Everything is stopped and removed when the object ends.
#include <memory>
#include <string>

namespace cobaltix::test {

class ChildProcess;

class FakeLogind {
 public:
  // withLogind false: a bus on which nobody answers for logind.
  explicit FakeLogind(bool withLogind = true);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Whether dbus-daemon, dbus-send and python3-dbusmock are installed.
  static bool Available();
  // True once the bus (and logind, when asked for) answers.
  bool Ready() const { return m_ready; }
  // For DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& Address() const { return m_address; }
  // logind's ListInhibitors as dbus-send prints it; empty when the call failed.
  std::string Inhibitors() const;
  // Waits up to five seconds until Inhibitors() contains (or no longer contains) text.
  bool WaitForInhibitors(const std::string& text, bool present) const;

 private:
  std::string m_folder;
  std::string m_address;
  std::unique_ptr<ChildProcess> m_daemon;
  std::unique_ptr<ChildProcess> m_logind;
  bool m_ready = false;
};

}  // namespace cobaltix::test
