#pragma once
#include "platform/IPower.h"
#include "platform/sim/SimMachine.h"

namespace cobaltix {

// [Power] ACLineStatus of the simulation file.
class SimPower : public IPower {
 public:
  explicit SimPower(SimMachine& machine) : m_machine(machine) {}
  int AcLineStatus() override;

 private:
  SimMachine& m_machine;
};

}  // namespace cobaltix
