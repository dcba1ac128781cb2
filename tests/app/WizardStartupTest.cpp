// Start-up with a wizard: the order of the precondition messages, their language, the
// administrator test as the drive steps answer it, the command-line modes, and the
// single-instance cases between two starts.
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <future>
#include <optional>
#include <thread>

#include "app/CInstanceSocket.h"
#include "app/CParvelinApp.h"
#include "app/SystemChecks.h"
#include "common/StringTable.h"
#include "service/InProcessDriveSteps.h"
#include "tests/app/AnsweringSteps.h"
#include "tests/app/WizardHarness.h"
#include "tests/support/CiSkip.h"

namespace cobaltix::test {
namespace {

// Runs the start-up code against a wizard made by the test harness, and checks which message
// appears and whether the window shows. The Startup tests fill an Environment with fixed answers,
// script the expected clicks in a ModalScript and only then call CParvelinApp::Startup. The
// single-instance tests hold the instance name with a CInstanceSocket or a running wizard and look
// at what a second start gets. The SSH variables belong to the whole process, so tests that need a
// local session unset them first.
TEST(CommandLine, AnyArgumentEndsWithoutWindow) {
  struct Case {
    // Arguments without the program name, so the empty list is a plain start.
    std::vector<std::string> args;
    bool ends;
  } cases[] = {
      {{}, false},
      {{"I"}, true},
      {{"Install"}, true},
      {{"U"}, true},
      {{"u"}, true},
      {{"x", "y"}, true},
      {{"-platform", "offscreen"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CParvelinApp::HandleCommandLine(c.args), c.ends) << (c.args.empty() ? "" : c.args[0]);
  }
}

class Startup : public WizardTest {
 protected:
  // Runs start-up with the given test outcomes; answers each message with its OK button.
  std::vector<ModalSeen> RunStartup(bool supportedOS, bool administrator, int messages) {
    MakeWizard();
    CParvelinApp::Environment environment;
    // The name comes from the wizard's own options, so MakeWizard has to run first.
    environment.instanceName = Wizard().Options().instanceName;
    environment.isSupportedOS = [=] { return supportedOS; };
    environment.isAdministrator = [=] { return administrator; };
    ModalScript modals;
    for (int i = 0; i < messages; ++i) modals.Then(ModalScript::ClickId(IDCANCEL));
    CParvelinApp::Startup(Wizard(), environment);
    return modals.Seen();
  }
};

TEST_F(Startup, UnsupportedKernelIsToldFirstEvenWithoutRights) {
  std::vector<ModalSeen> seen = RunStartup(false, false, 1);
  // Both tests would fail here, so a single message shows that start-up stops at the first
  // failure.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].text.contains(QString::fromStdString(Text(0, kStrOsNotSupported))));
  EXPECT_FALSE(Wizard().isVisible());
}

TEST_F(Startup, MissingRightsAreTold) {
  std::vector<ModalSeen> seen = RunStartup(true, false, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].text.contains(QString::fromStdString(Text(0, kStrNeedsAdmin))));
}

TEST_F(Startup, AdministratorTestIsTheAnswerOfTheDriveSteps) {
  // What the system service may say to the first list: refused and unreachable fail the
  // test, busy passes (another program holds the drives only for its step).
  struct Case {
    const char* what = nullptr;
    // Empty sets no canned answer; the list is then expected to pass on the simulated platform.
    std::optional<StepResult> answer;
    bool allowed = false;
  } cases[] = {
      {"answered", std::nullopt, true},
      {"busy", StepResult(StepStatus::kBusy, "another caller"), true},
      {"not authorized", StepResult(StepStatus::kNotAuthorized, "polkit said no"), false},
      {"unreachable", StepResult(StepStatus::kUnavailable, "no service"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringSteps steps(std::make_unique<InProcessDriveSteps>(
        std::make_unique<SimPlatform>(m_simulation, m_dir / "commands.log"), m_journal,
        InProcessDriveSteps::Options{m_firmware, std::string(), kWizardProgramName, std::string()}));
    steps.listAnswer = c.answer;
    EXPECT_EQ(DriveStepsAnswer(steps), c.allowed);
  }
}

TEST_F(Startup, RefusedDriveStepsShowTheAdministratorMessage) {
  AnswerSteps(StepResult(StepStatus::kNotAuthorized, "polkit said no"), std::nullopt);
  MakeWizard();
  CParvelinApp::Environment environment;
  environment.instanceName = Wizard().Options().instanceName;
  // isAdministrator stays unset, so the refusal given to AnswerSteps has to decide the outcome.
  environment.isSupportedOS = [] { return true; };
  ModalScript modals;
  modals.Then(ModalScript::ClickId(IDCANCEL));
  CParvelinApp::Startup(Wizard(), environment);
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrNeedsAdmin))));
  EXPECT_FALSE(Wizard().isVisible());
}

TEST_F(Startup, MessagesUseTheStoredLanguage) {
  WriteSettings("[Cobaltix]\nLanguage=7\n");
  std::vector<ModalSeen> seen = RunStartup(false, true, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].text.contains(QString::fromStdString(Text(7, kStrOsNotSupported))));
}

TEST_F(Startup, SilentHolderOfThisUserEndsQuietly) {
  MakeWizard();
  // This user holds the name but never answers (a wizard that hangs): not another user.
  CInstanceSocket holder(Wizard().Options().instanceName);
  ASSERT_TRUE(holder.Listen());
  // With SSH_CONNECTION set the check returns kInstanceRemote, as RemoteSessionSkipsTheTest shows,
  // and the holder would not matter.
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  CParvelinApp::Environment environment;
  environment.instanceName = holder.Name();
  environment.isSupportedOS = [] { return true; };
  environment.isAdministrator = [] { return true; };
  ModalScript modals;
  // The holder never answers, so this wait is expected to run out; 200 ms keeps the test short.
  environment.instanceAnswerTimeoutMs = 200;
  CParvelinApp::Startup(Wizard(), environment);
  EXPECT_TRUE(modals.Seen().empty());
  EXPECT_FALSE(Wizard().isVisible());
}

// A holder of the name running as another user, in a child process (needs root to switch).
class OtherUserHolder {
 public:
  // Forks a child that takes the name and reports one byte over ready; m_release keeps it alive
  // until the destructor closes the parent's end. A failed step, or a start without root, leaves
  // m_ready false.
  explicit OtherUserHolder(const std::string& name) {
    int ready[2];
    if (geteuid() != 0 || pipe(m_release) != 0 || pipe(ready) != 0) return;
    m_child = fork();
    if (m_child == 0) {
      close(ready[0]);
      // If the child kept this write end, its read below would never see end of file and the
      // destructor's waitpid would hang.
      close(m_release[1]);
      constexpr uid_t kNobody = 65534;
      char ok = 0;
      CInstanceSocket socket(name);
      // The group changes before the user, because a process that has given up root may no longer
      // change its groups. Listen comes last so that the name is taken as the new user.
      if (setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0 && socket.Listen()) {
        ok = 1;
      }
      // Sent after a failure too: the child stays alive in the read below, so without this byte
      // the parent would block in its constructor.
      ssize_t written = write(ready[1], &ok, 1);
      char wait = 0;
      ssize_t got = read(m_release[0], &wait, 1);  // until the parent lets go
      (void)written;
      (void)got;
      _exit(0);
    }
    // Lets the read below return 0 if the child dies before it reports, instead of waiting on the
    // parent's own write end.
    close(ready[1]);
    close(m_release[0]);
    char ok = 0;
    m_ready = m_child > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~OtherUserHolder() {
    if (m_child <= 0) return;
    // Closing comes before waitpid, since end of file is what makes the child exit.
    close(m_release[1]);
    waitpid(m_child, nullptr, 0);
  }
  OtherUserHolder(const OtherUserHolder&) = delete;
  OtherUserHolder& operator=(const OtherUserHolder&) = delete;
  bool Ready() const { return m_ready; }

 private:
  int m_release[2] = {-1, -1};
  pid_t m_child = -1;
  bool m_ready = false;
};

TEST_F(Startup, WizardOfAnotherUserIsTold) {
  MakeWizard();
  OtherUserHolder holder(Wizard().Options().instanceName);
  if (!holder.Ready()) COBALTIX_SKIP_OUTSIDE_CI("switching to another user needs root");
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  CParvelinApp::Environment environment;
  environment.instanceName = Wizard().Options().instanceName;
  environment.isSupportedOS = [] { return true; };
  environment.isAdministrator = [] { return true; };
  ModalScript modals;
  modals.Then(ModalScript::ClickId(IDCANCEL));
  CParvelinApp::Startup(Wizard(), environment);
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrOtherUser))));
  EXPECT_FALSE(Wizard().isVisible());
}

TEST_F(Startup, SecondStartIsAnsweredWhileTheWindowIsBusy) {
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  Wizard().showMinimized();
  // The user-interface thread does not look at events meanwhile: only a listener of its
  // own can answer.
  std::string name = Wizard().Options().instanceName;
  // get() blocks this thread until the check returns, so the restored window is awaited only
  // afterwards.
  EXPECT_EQ(std::async(std::launch::async, [name] { return CParvelinApp::CheckInstance(name); }).get(),
            kInstanceActivated);
  ASSERT_TRUE(WaitUntil([&] { return !Wizard().isMinimized(); }));
  EXPECT_FALSE(Wizard().HasEnded());
}

TEST_F(Startup, SecondStartBringsTheRunningWizardForward) {
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  Wizard().showMinimized();
  std::string name = Wizard().Options().instanceName;
  auto second = std::async(std::launch::async, [name] { return CParvelinApp::CheckInstance(name); });
  // Polls with a zero wait, so that this thread stays in WaitUntil and is not blocked in get()
  // while the check runs.
  ASSERT_TRUE(WaitUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(second.get(), kInstanceActivated);
  // The answer goes out first; the window follows on its own thread.
  EXPECT_TRUE(WaitUntil([&] { return !Wizard().isMinimized(); }));
  EXPECT_FALSE(Wizard().HasEnded());
}

TEST_F(Startup, RemoteSessionSkipsTheTest) {
  StartWizard();
  setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
  // The running wizard holds this name, yet the remote answer wins over activation.
  EXPECT_EQ(CParvelinApp::CheckInstance(Wizard().Options().instanceName), kInstanceRemote);
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  EXPECT_EQ(CParvelinApp::CheckInstance("cobaltix-test-free-" + std::to_string(getpid())), kInstanceNone);
}

TEST_F(Startup, EndedWizardGivesUpTheName) {
  StartWizard();
  std::string name = Wizard().Options().instanceName;
  EXPECT_FALSE(CInstanceSocket(name).IsNameFree());
  Click(FindControl(&Wizard(), IDC_CLOSE));
  ASSERT_TRUE(Wizard().HasEnded());
  // The wizard object still exists here, so the name must be given up on ending and not in its
  // destructor.
  EXPECT_TRUE(CInstanceSocket(name).IsNameFree());
}

}  // namespace
}  // namespace cobaltix::test
