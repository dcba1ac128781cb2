#pragma once
// The wizard's server version check: a CServerVersion set up with the wizard's time-outs,
// temporary folder and own version, run for the language's address.
#include "app/WizardOptions.h"
#include "server/CServerVersion.h"

namespace cobaltix {

class ISettings;

class CVersionCheck {
 public:
  explicit CVersionCheck(const WizardOptions& options);

  // Runs one check to its end; every failure is silent and leaves the newer flag clear.
  CServerVersion Run(const ISettings& settings) const;

 private:
  CServerVersion m_prototype;  // time-outs, temporary folder and own version, no result
};

}  // namespace cobaltix
