#pragma once
#include "platform/IPower.h"

namespace cobaltix {

class LinuxPower : public IPower {
 public:
  int AcLineStatus() override;
};

}  // namespace cobaltix
