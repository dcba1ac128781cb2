#pragma once
// Driving the wizard as a user would, without a display: the offscreen Qt platform, the
// simulated drive layer on a file the test rewrites (plugging and unplugging) behind the
// drive steps the wizard is handed, a system-wide and a user settings file, a firmware
// folder, and a script that answers each modal dialog when it appears.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CParvelinDlg.h"
#include "common/UserSettings.h"
#include "firmware/CUpdateHistory.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimSystemJournal.h"
#include "service/IDriveSteps.h"
#include "tests/support/RecordingProcessStarter.h"
#include "tests/support/RecordingWebPageOpener.h"
#include "tests/support/TempDir.h"

namespace cobaltix::test {

// Pumps the event loop until pred holds or timeoutMs passed; the result of pred.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// Clicks a widget's centre with the left button, as a user would.
void Click(QWidget* widget);
// Clicks a check box where its box is (near the left edge).
void ClickBox(QWidget* widget);
// A child of a widget by its control id.
QWidget* FindControl(QWidget* parent, int id);

// What a modal dialog showed: its class and every text it carried.
struct ModalSeen {
  QString className;
  QString text;
};

// Answers modal dialogs in order as they come up, each with its own action.
class ModalScript : public QObject {
 public:
  using Action = std::function<void(QWidget* dialog)>;
  ModalScript();
  // Adds the answer for the next dialog that opens; with a class name (as the meta-object
  // gives it, "cobaltix::CMsgDlg"), for the next dialog of that class, other dialogs pass.
  void Then(Action action, const char* className = nullptr);
  // The dialogs of one class that were seen.
  std::vector<ModalSeen> SeenOf(const char* className) const;
  // Standard answers: click the button with this control id; tick the acknowledge box and OK.
  static Action ClickId(int id);
  static Action AcknowledgeAndOk();
  const std::vector<ModalSeen>& Seen() const { return m_seen; }
  bool Done() const { return m_actions.empty(); }

 private:
  void Tick();
  QTimer m_timer;
  std::deque<std::pair<Action, QString>> m_actions;
  QPointer<QWidget> m_last;
  QElapsedTimer m_lastSeen;  // how long the current dialog has been open
  std::vector<ModalSeen> m_seen;
};

// The supported demo drive as a simulation section.
std::string DriveSection(int index, const std::string& devicePath, const std::string& revision,
                         const std::string& extra = "");
inline constexpr char kPowerMains[] = "[Power]\nACLineStatus=1\n";

// Where the wizard's drive steps run: in the test program on the simulated layer. The
// system service's client joins here as a second kind, so that the flow tests run against
// both.
enum class StepsKind { kInProcess };
std::string StepsKindName(const ::testing::TestParamInfo<StepsKind>& info);
void PrintTo(StepsKind kind, std::ostream* out);

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the simulation file in one step (a device event for the running wizard).
  void WriteSimulation(const std::string& text);
  void WriteSettings(const std::string& text);
  // The wizard made next gets steps that give these answers in place of the real ones (a
  // service that refuses or is gone); nullopt: the real answer.
  void AnswerSteps(std::optional<StepResult> list, std::optional<StepResult> update);
  // Ends the wizard and its drive steps.
  void DropWizard();
  // Creates the wizard on the current files, as start-up does, without initialising it.
  void MakeWizard();
  // MakeWizard, then the wizard's initialisation, and shows it.
  void StartWizard();
  CParvelinDlg& Wizard() { return *m_wizard; }
  bool WaitForPage(int page, int timeoutMs = 5000);
  std::string Text(int language, int id) const;

  TempDir m_dir;
  std::string m_simulation;
  std::string m_settingsPath;      // the system-wide file, which the wizard only reads
  std::string m_userSettingsPath;  // the user's file, where the language goes
  std::string m_firmware;
  StepsKind m_kind = StepsKind::kInProcess;
  // The simulated drives and the log of what was sent to them, behind the steps.
  SimPlatform* m_platform = nullptr;
  SimSystemJournal m_journal;
  std::unique_ptr<IDriveSteps> m_steps;
  // Wraps the steps before the wizard is made (answers of a refusing service); none: as made.
  std::function<std::unique_ptr<IDriveSteps>(std::unique_ptr<IDriveSteps>)> m_wrapSteps;
  std::unique_ptr<UserSettings> m_settings;
  std::unique_ptr<CParvelinDlg> m_wizard;
  RecordingProcessStarter m_starter;
  IInstallerStarter* m_installerStarter = nullptr;  // set: the service's way of starting the installer
  RecordingWebPageOpener m_opener;
  // A reader of the update history the steps write for the wizard, in the test's folder.
  std::unique_ptr<CUpdateHistory> m_history;
  std::function<void(CParvelinDlg&)> m_prepare;  // runs before Initialise
  // The server waits the wizard is made with: short, so a failure shows soon.
  HTTP_TIMING m_httpTiming = ShortHttpTiming();
  static HTTP_TIMING ShortHttpTiming();
};

}  // namespace cobaltix::test
