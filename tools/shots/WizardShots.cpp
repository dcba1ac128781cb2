// The wizard window on each of its six pages, on a simulated drive, and the installer
// download dialog its self-update page opens.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/CParvelinApp.h"
#include "app/CParvelinDlg.h"
#include "app/pages/CProgDlg.h"
#include "app/pages/CWizardPage.h"
#include "common/CSettingsFile.h"
#include "common/ProgramFolder.h"
#include "platform/sim/SimPlatformFactory.h"
#include "platform/sim/SimSystemJournal.h"
#include "service/InProcessDriveSteps.h"
#include "tools/shots/Shot.h"
#include "ui/skin/CProgressCtrlEx.h"

namespace cobaltix::shots {
namespace {

constexpr char kDrive[] =
    "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
    "Bus=usb\nRemovable=0\nSat=1\nModel=VALDREN ORLET-2T\nRevision=0102\nVolumes=sdb1,sdb2\nMounted=sdb1,sdb2\n"
    "[Power]\nACLineStatus=1\n";

// One wizard on a private simulation and settings file in a language, handed to draw once
// it is initialised (with a drive unless withDrive is false).
QImage WithWizard(const CSkinContext& context, bool withDrive, const std::function<QImage(CParvelinDlg&)>& draw) {
  QTemporaryDir dir;
  const QString simulation = dir.filePath(QStringLiteral("simulation.ini"));
  QFile file(simulation);
  if (file.open(QIODevice::WriteOnly)) file.write(withDrive ? kDrive : "[Power]\nACLineStatus=1\n");
  file.close();
  SimSystemJournal journal;
  InProcessDriveSteps steps(CreateSimulatedPlatform(simulation.toStdString()), journal,
                            {DefaultFirmwareFolder(), std::string(), kWizardProgramName, std::string()});
  CSettingsFile settings(dir.filePath(QStringLiteral("cobaltix.ini")).toStdString());

  static int counter = 0;
  WizardOptions options;
  options.platform = &steps.CurrentPlatform();
  options.steps = &steps;
  options.settings = &settings;
  options.instanceName =
      "cobaltix-shots-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++counter);
  options.tempFolder = dir.path().toStdString();
  CParvelinDlg wizard(std::move(options));
  wizard.SetLanguage(context.Language());
  QImage image;
  if (wizard.Initialise()) {
    // The self-update page and the Update tab show what a check that found 1.21 leaves.
    CServerVersion& version = wizard.State().m_VersionInfo;
    version.m_bNewer = true;
    version.m_nLatestMajor = 1;
    version.m_nLatestMinor = 21;
    wizard.UpdateSettingsButtonFace();
    image = draw(wizard);
  }
  return image;
}

QImage RenderPage(const CSkinContext& context, int page) {
  return WithWizard(context, page != PAGE_NODEVICE, [page](CParvelinDlg& wizard) {
    if (page == PAGE_PROGRESS) {
      wizard.PreviewPage(PAGE_PROGRESS);
      if (auto* bar = wizard.Page(PAGE_PROGRESS)->findChild<skin::CProgressCtrlEx*>()) bar->setValue(40);
    } else {
      wizard.ShowPage(page);
    }
    return Grab(wizard);
  });
}

// The installer download under way; nothing is downloaded.
QImage RenderDownload(const CSkinContext& context) {
  return WithWizard(context, true, [](CParvelinDlg& wizard) {
    wizard.ShowPage(PAGE_SELFUPDATE);
    CProgDlg dialog(wizard);
    dialog.Preview(40);
    return Grab(dialog);
  });
}

}  // namespace

void AddWizardShots(std::vector<Shot>& shots) {
  static const char* const kNames[kPageCount] = {"wizard-0-nodevice", "wizard-1-home",     "wizard-2-confirm",
                                                 "wizard-3-progress", "wizard-4-language", "wizard-5-selfupdate"};
  for (int page = 0; page < kPageCount; ++page) {
    shots.push_back({QString::fromLatin1(kNames[page]), [page](const CSkinContext& c) { return RenderPage(c, page); }});
  }
  shots.push_back({QStringLiteral("download"), [](const CSkinContext& c) { return RenderDownload(c); }});
}

}  // namespace cobaltix::shots
