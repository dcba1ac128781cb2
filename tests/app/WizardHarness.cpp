/*
 * Runs the real wizard window on simulated drives and works it as a user would, with mouse clicks
 * and answered dialogs. SetUp fills a folder with a catalogue, an image, settings and a simulation
 * file; StartWizard then builds the steps and the wizard on top of them. A test changes the drives
 * by rewriting the simulation file, which the running wizard watches. Nothing moves unless events
 * are processed, so tests wait through WaitUntil, while ModalScript answers modal dialogs from a
 * timer. Anything that shapes the wizard, such as AnswerSteps, has to be set before StartWizard.
 */
#include "tests/app/WizardHarness.h"

#include "app/CParvelinApp.h"

#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/CSimFileMonitor.h"
#include "app/pages/CWizardPage.h"
#include "common/StringTable.h"
#include "service/InProcessDriveSteps.h"
#include "tests/app/AnsweringSteps.h"

namespace cobaltix::test {

namespace {

constexpr int kUnansweredMs = 10000;

// One QApplication for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before QApplication is built, which is when Qt picks its platform. The final 0
    // keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
    // Tests close wizards and dialogs again and again; without this, closing the last window would
    // ask the shared application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The demo catalogue: ORLET-2T 0102 gets the 0105 image of 512 blocks.
constexpr char kCatalogue[] =
    "[Firmware]\n"
    "0000model=VALDREN ORLET-2T\n"
    "0000rev=0105\n"
    "0000rev0000=0102\n"
    "0000rev0001=0103\n"
    "0000=ORLET2T_0105.bin\n";
constexpr int kImageBlocks = 512;

}  // namespace

// Pumps events between checks, so timers and queued signals keep running. After the timeout the
// predicate is asked once more, so a condition met during the last pump still counts.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void Click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void ClickBox(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  // Clicks 10 pixels from the left edge at half height, where Click would hit the centre of the
  // control.
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(10, widget->height() / 2));
}

// Matches the cobaltixControlId property first and falls back on an object name such as
// "control1000". Returns null when nothing fits.
QWidget* FindControl(QWidget* parent, int id) {
  if (parent == nullptr) return nullptr;
  // A window's own controls first: the wizard's dialogs are its children too.
  for (auto options : {Qt::FindDirectChildrenOnly, Qt::FindChildrenRecursively}) {
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), options)) {
      QVariant value = child->property("cobaltixControlId");
      if (value.isValid() && value.toInt() == id) return child;
    }
  }
  return parent->findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

ModalScript::ModalScript() {
  m_timer.setInterval(10);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
  m_timer.start();
}

// Without a class name the action answers whichever dialog comes next.
void ModalScript::Then(Action action, const char* className) {
  m_actions.emplace_back(std::move(action), className != nullptr ? QString::fromLatin1(className) : QString());
}

std::vector<ModalSeen> ModalScript::SeenOf(const char* className) const {
  std::vector<ModalSeen> seen;
  for (const ModalSeen& s : m_seen) {
    if (s.className == QLatin1String(className)) seen.push_back(s);
  }
  return seen;
}

ModalScript::Action ModalScript::ClickId(int id) {
  // The control is looked up when the dialog is on screen, since it need not exist when the action
  // is queued.
  return [id](QWidget* dialog) { Click(FindControl(dialog, id)); };
}

ModalScript::Action ModalScript::AcknowledgeAndOk() {
  return [](QWidget* dialog) {
    ClickBox(FindControl(dialog, 1000));
    Click(FindControl(dialog, IDOK));
  };
}

void ModalScript::Tick() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) m_last = nullptr;  // a dialog object shown again counts anew
  if (modal == nullptr || !modal->isVisible()) return;
  if (modal == m_last) {
    // A dialog nobody answers would hang the test: close it and say so.
    if (m_lastSeen.elapsed() > kUnansweredMs) {
      ADD_FAILURE() << "unanswered dialog " << modal->metaObject()->className();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(IDCANCEL);
    }
    return;
  }
  // Remembered before the action runs, so that further ticks on the same dialog neither record nor
  // answer it twice.
  m_last = modal;
  m_lastSeen.start();
  ModalSeen seen;
  seen.className = QString::fromLatin1(modal->metaObject()->className());
  for (QLabel* label : modal->findChildren<QLabel*>()) seen.text += label->text() + QLatin1Char('\n');
  QVariant message = modal->property("messageText");
  if (message.isValid()) seen.text += message.toString();
  m_seen.push_back(seen);
  if (m_actions.empty()) return;
  // An action meant for another class stays at the front of the queue, and this dialog is left to
  // the unanswered check above.
  if (!m_actions.front().second.isEmpty() && m_actions.front().second != seen.className) return;
  // Taken off the queue before it is called, because the action may process events and bring Tick
  // in again.
  Action action = std::move(m_actions.front().first);
  m_actions.pop_front();
  action(modal);
}

std::string DriveSection(int index, const std::string& devicePath, const std::string& revision,
                         const std::string& extra) {
  // "/dev/sdb" gives "sdb", and so the volumes sdb1 and sdb2, both mounted.
  std::string name = devicePath.substr(devicePath.rfind('/') + 1);
  return "[Disk" + std::to_string(index) +
         "]\n"
         "Vid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\n"
         "DevicePath=" +
         devicePath +
         "\nBus=usb\nRemovable=0\nSat=1\nModel=VALDREN ORLET-2T\n"
         "Revision=" +
         revision + "\nNewRevision=0105\nImageBlocks=512\nVolumes=" + name + "1," + name + "2\nMounted=" + name + "1," +
         name + "2\n" + extra + "\n";
}

std::string StepsKindName(const ::testing::TestParamInfo<StepsKind>& info) {
  switch (info.param) {
    case StepsKind::kInProcess:
      break;
  }
  return "InProcess";
}

void PrintTo(StepsKind kind, std::ostream* out) { *out << StepsKindName(::testing::TestParamInfo<StepsKind>(kind, 0)); }

void WizardTest::SetUp() {
  m_simulation = m_dir / "simulation.ini";
  m_settingsPath = m_dir / "cobaltix.ini";
  m_userSettingsPath = m_dir / "config/cobaltix/cobaltix.ini";
  m_firmware = m_dir / "Firmware";
  m_dir.Write("Firmware/Orlet.ini", kCatalogue);
  m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(kImageBlocks * 512, '\x5A'));
  WriteSimulation(kPowerMains);
  WriteSettings("[Cobaltix]\nLanguage=0\n");
}

void WizardTest::TearDown() { DropWizard(); }

// Stores a wrapper that MakeWizard applies to the steps it builds, so it affects the next wizard
// and not the current one.
void WizardTest::AnswerSteps(std::optional<StepResult> list, std::optional<StepResult> update) {
  m_wrapSteps = [list, update](std::unique_ptr<IDriveSteps> inner) -> std::unique_ptr<IDriveSteps> {
    auto steps = std::make_unique<AnsweringSteps>(std::move(inner));
    steps->listAnswer = list;
    steps->updateAnswer = update;
    return steps;
  };
}

void WizardTest::DropWizard() {
  // The wizard first: it holds the steps, which own the simulated drives.
  m_wizard.reset();
  m_steps.reset();
  // A plain pointer into the platform that the steps owned, so it is cleared along with them.
  m_platform = nullptr;
}

void WizardTest::WriteSimulation(const std::string& text) {
  // Written beside the target and renamed over it once the stream is closed, so the wizard's
  // monitor cannot read a half-written file.
  std::string temporary = m_simulation + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, m_simulation);
}

void WizardTest::WriteSettings(const std::string& text) { m_dir.Write("cobaltix.ini", text); }

void WizardTest::MakeWizard() {
  DropWizard();
  const std::string historyPath = m_dir / "history.jsonl";
  auto platform = std::make_unique<SimPlatform>(m_simulation, m_dir / "commands.log");
  // Kept before the platform is moved into the steps, so that tests can still inspect the
  // simulated machine.
  m_platform = platform.get();
  switch (m_kind) {
    case StepsKind::kInProcess:
      m_steps = std::make_unique<InProcessDriveSteps>(
          std::move(platform), m_journal,
          InProcessDriveSteps::Options{m_firmware, historyPath, kWizardProgramName, std::string()});
      break;
  }
  if (m_wrapSteps) m_steps = m_wrapSteps(std::move(m_steps));
  m_settings = std::make_unique<UserSettings>(m_settingsPath, m_userSettingsPath);
  WizardOptions options;
  options.platform = m_platform;
  options.steps = m_steps.get();
  options.settings = m_settings.get();
  // The process id keeps test programs running at the same time from sharing an instance name.
  options.instanceName = "cobaltix-test-" + std::to_string(getpid());
  options.monitor = std::make_unique<CSimFileMonitor>(m_simulation);
  options.pollPeriodMs = 20;
  options.progressPeriodMs = 20;
  options.webPageOpener = &m_opener;
  options.processStarter = &m_starter;
  options.installerStarter = m_installerStarter;
  m_history = std::make_unique<CUpdateHistory>(historyPath, m_journal, kWizardProgramName);
  options.httpTiming = m_httpTiming;
  options.tempFolder = m_dir / "tmp";
  options.ownFileVersion = "1.20.9116";
  std::filesystem::create_directories(options.tempFolder);
  m_wizard = std::make_unique<CParvelinDlg>(std::move(options));
  m_wizard->SetLanguage(m_settings->Language());
  // The last chance for a test to adjust the wizard before StartWizard calls Initialise.
  if (m_prepare) m_prepare(*m_wizard);
}

void WizardTest::StartWizard() {
  MakeWizard();
  // When Initialise returns false, the window is not shown.
  if (m_wizard->Initialise()) m_wizard->show();
}

// One attempt and a 1 ms wait keep tests of failing connections short.
HTTP_TIMING WizardTest::ShortHttpTiming() {
  HTTP_TIMING timing;
  timing.connectTimeoutMs = 2000;
  timing.connectAttempts = 1;
  timing.receiveTimeoutMs = 2000;
  timing.failureWaitRounds = 1;
  timing.failureWaitRoundMs = 1;
  return timing;
}

bool WizardTest::WaitForPage(int page, int timeoutMs) {
  // Both conditions are needed: the page number alone does not show that the page is on screen.
  return WaitUntil([&] { return m_wizard->CurrentPage() == page && m_wizard->Page(page)->isVisible(); }, timeoutMs);
}

std::string WizardTest::Text(int language, int id) const { return GetLocalString(language, id); }

}  // namespace cobaltix::test
