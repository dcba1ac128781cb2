#include "app/CVersionCheck.h"

#include "common/ISettings.h"

namespace cobaltix {

CVersionCheck::CVersionCheck(const WizardOptions& options) {
  m_prototype.SetTiming(options.httpTiming);
  if (!options.tempFolder.empty()) m_prototype.SetTemporaryFolder(options.tempFolder);
  if (!options.ownFileVersion.empty()) m_prototype.SetOwnFileVersion(options.ownFileVersion);
}

CServerVersion CVersionCheck::Run(const ISettings& settings) const {
  CServerVersion version = m_prototype;
  version.Check(settings);
  return version;
}

}  // namespace cobaltix
