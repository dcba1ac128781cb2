#pragma once
#include <string>

#include "platform/IPower.h"

namespace cobaltix {

// Mains or battery from the power_supply class; the root is a parameter for tests.
class LinuxPower : public IPower {
 public:
  explicit LinuxPower(std::string root = "/sys/class/power_supply") : m_root(std::move(root)) {}
  int AcLineStatus() override;

 private:
  std::string m_root;
};

}  // namespace cobaltix
