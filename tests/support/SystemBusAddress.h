#pragma once
// Points this process's system bus at an address of the test and puts the old one back when
// it ends, so a test's private bus never leaks into the next test.
#include <cstdlib>
#include <optional>
#include <string>

namespace cobaltix::test {

class SystemBusAddress {
 public:
  SystemBusAddress() {
    if (const char* old = std::getenv(kVariable)) m_old = old;
  }
  ~SystemBusAddress() {
    if (m_old) {
      setenv(kVariable, m_old->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

  static void Use(const std::string& address) { setenv(kVariable, address.c_str(), 1); }

 private:
  static constexpr const char* kVariable = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> m_old;
};

}  // namespace cobaltix::test
