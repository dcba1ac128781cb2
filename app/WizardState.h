#pragma once
// What the wizard's pages share, owned by the wizard and handed to each page: the listed
// drive, the polling switch, the update flag, the image the user was shown and the
// server's version record.
#include <atomic>
#include <string>
#include <vector>

#include "server/CServerVersion.h"
#include "service/DriveStepTypes.h"

namespace cobaltix {

struct WizardState {
  std::vector<DriveEntry> m_arrDevices;  // drives of the last accepted scan: none or one
  // Scanning allowed: set by each page as it shows, paused by a CPollingPause around a
  // modal dialog, a decision or a scan.
  bool m_bPollDevices = true;
  std::atomic<int> m_bUpdating{0};  // set by the progress page while its worker runs
  std::string m_imageSha256;        // the image the home page's Next found, as shown
  // The confirmation page is entered again after a refused start, already acknowledged.
  bool m_confirmAgain = false;
  CServerVersion m_VersionInfo;  // outcome of the last version check
};

}  // namespace cobaltix
