/*
 * Takes the program from its command line to the end of the wizard. Run turns away arguments,
 * creates the QApplication, opens the drive steps, gathers what the wizard needs and picks a
 * source of device events. Startup then makes its tests and either shows one message, ends
 * silently or runs the wizard modally. CheckInstance gives it the state of the instance name, and
 * asking may already have raised the other wizard's window.
 */
#include "app/CParvelinApp.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "app/CInstanceSocket.h"
#include "app/CParvelinDlg.h"
#include "app/CSimFileMonitor.h"
#include "app/CUdevMonitor.h"
#include "app/SystemChecks.h"
#include "app/WizardSteps.h"
#include "common/FailureLog.h"
#include "common/StringTable.h"
#include "common/UserSettings.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/linux/CUdevApi.h"
#include "platform/linux/LinuxProcessStarter.h"
#include "platform/linux/LinuxWebPageOpener.h"

namespace cobaltix {

bool CParvelinApp::HandleCommandLine(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argument;
  }
  // Empty arguments alone count as none: a single "" leaves the joined text empty and the wizard
  // starts.
  if (commandLine.empty()) return false;
  // The wizard has no options: any argument ends the program at once, before a window or
  // a drive is touched, so a start from a script or a mistyped launcher changes nothing.
  return true;
}

int CParvelinApp::CheckInstance(const std::string& instanceName, int answerTimeoutMs) {
  if (IsRemoteSession()) return kInstanceRemote;
  CInstanceSocket probe(instanceName);
  // The probe does not keep the name; the wizard takes it for itself when it initialises.
  if (probe.IsNameFree()) return kInstanceNone;
  switch (probe.Ask(answerTimeoutMs)) {
    case CInstanceSocket::Reply::kActivated:
      return kInstanceActivated;
    case CInstanceSocket::Reply::kNoAnswer:
      return kInstanceUnanswered;
    case CInstanceSocket::Reply::kOtherUser:
      break;
  }
  return kInstanceOtherUser;
}

void CParvelinApp::Startup(CParvelinDlg& wizard, const Environment& environment) {
  // Set before the tests so that their messages appear in the saved language.
  wizard.SetLanguage(wizard.Settings().Language());
  int instance = CheckInstance(environment.instanceName, environment.instanceAnswerTimeoutMs);
  bool supported = environment.isSupportedOS ? environment.isSupportedOS() : IsSupportedOS();
  bool administrator = environment.isAdministrator ? environment.isAdministrator() : DriveStepsAnswer(wizard.Steps());
  if (!supported) {
    wizard.Messages().ShowMessage(kStrOsNotSupported, MB_ICONERROR_STYLE);
  } else if (!administrator) {
    wizard.Messages().ShowMessage(kStrNeedsAdmin, MB_ICONERROR_STYLE);
  } else if (instance == kInstanceActivated || instance == kInstanceUnanswered) {
    // The running wizard is this user's: it came to the front (or will), nothing more to do.
  } else if (instance == kInstanceOtherUser) {
    wizard.Messages().ShowMessage(kStrOtherUser, MB_ICONERROR_STYLE);
  } else {
    // Reached for kInstanceNone and for kInstanceRemote, so a remote session opens the wizard
    // without an instance test.
    if (environment.prepareWizard) environment.prepareWizard(wizard);
    wizard.RunModal();
  }
}

int CParvelinApp::Run(int& argc, char** argv) {
  Environment environment;
  environment.instanceName = kInstanceName;
  return Run(argc, argv, environment);
}

int CParvelinApp::Run(int& argc, char** argv, const Environment& environment) {
  if (HandleCommandLine(std::vector<std::string>(argv + 1, argv + argc))) return 0;

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cobaltix"));
  // A start-up message can be the only window open; closing it must not make Qt quit the
  // application.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<WizardSteps> steps = WizardSteps::Open();
  if (!steps) return kExitRecordingRefused;
  UserSettings settings = UserSettings::FromEnvironment();
  LinuxWebPageOpener webPageOpener;
  LinuxProcessStarter processStarter;

  // The options hold plain pointers to the steps, settings and starters above, so those are
  // declared first and outlive the wizard.
  WizardOptions options;
  options.platform = &steps->Facts();
  options.steps = &steps->Steps();
  options.settings = &settings;
  options.instanceName = environment.instanceName;
  options.webPageOpener = &webPageOpener;
  options.processStarter = &processStarter;
  options.installerStarter = steps->InstallerStarter();
  const char* simulation = std::getenv("COBALTIX_SIMULATION");
  // Both conditions count: with real drive steps, the variable alone does not replace the udev
  // monitor.
  if (steps->IsSimulated() && simulation != nullptr) {
    options.monitor = std::make_unique<CSimFileMonitor>(simulation);
  } else {
    auto monitor = std::make_unique<CUdevMonitor>(CUdevApi::Instance());
    // Without the monitor, volume polling alone still notices drives coming and going.
    if (monitor->Start()) {
      // Handed over only once started; otherwise the pointer stays null, and the watcher then
      // reads the volume fingerprint at every tick.
      options.monitor = std::move(monitor);
    } else {
      LogFailureDetail("device events not watched", "the udev monitor could not start; drives are found by polling");
    }
  }
  Environment withSteps = environment;
  // A test supplied by the caller wins; the default captures steps by reference, which is valid
  // because Startup returns before steps is destroyed.
  if (!withSteps.isAdministrator) withSteps.isAdministrator = [&steps] { return steps->Allowed(); };
  {
    CParvelinDlg wizard(std::move(options));
    Startup(wizard, withSteps);
  }
  // A refused start-up test also ends with 0; the user learns of it from the message, not the exit
  // code.
  return 0;
}

}  // namespace cobaltix
