#pragma once
// What the wizard's pages share, owned by the wizard and handed to each page: the listed
// drive, the polling switch, the update flag, the chosen image, the server's version
// record and the one update run, which holds the locked volumes from the confirmation page
// to the end of the progress page.
#include <atomic>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "server/CServerVersion.h"

namespace cobaltix {

struct WizardState {
  // history: where the update run is recorded (null: nowhere).
  WizardState(Platform& platform, CUpdateHistory* history) : m_UpdateRun(platform, history) {}

  std::vector<DEVICE_INFO> m_arrDevices;  // devices of the last accepted scan: none or one
  // Scanning allowed; whoever opens a modal dialog or starts a decision saves, clears and
  // restores it.
  bool m_bPollDevices = true;
  std::atomic<int> m_bUpdating{0};  // set by the update worker
  std::string m_strFirmwarePath;    // the image the home page's Next chose
  CServerVersion m_VersionInfo;     // outcome of the last version check
  CUpdateRun m_UpdateRun;           // locks, runs and releases the update
};

}  // namespace cobaltix
