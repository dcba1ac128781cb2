#pragma once
// The program's start-up and shut-down: the command-line modes, the language, the fonts,
// the single-instance test, the kernel and administrator tests (in that order, each failure
// one message and the end), then the wizard, modally. When the wizard ends the program ends.
#include <functional>
#include <string>
#include <vector>

#include "app/CInstanceSocket.h"

namespace cobaltix {

class CParvelinDlg;
struct WizardOptions;

// The wizard's name in the update history.
inline constexpr char kWizardProgramName[] = "cobaltix";

// CheckInstance results.
inline constexpr int kInstanceNone = 0;        // no other instance
inline constexpr int kInstanceActivated = 1;   // the running one was brought to the front
inline constexpr int kInstanceOtherUser = 2;   // taken by a wizard of another user
inline constexpr int kInstanceRemote = 3;      // remote session: not tested
inline constexpr int kInstanceUnanswered = 4;  // taken by this user's wizard, which did not answer

class CParvelinApp {
 public:
  // What the wizard needs besides the start-up itself; tests and tools replace parts.
  struct Environment {
    std::string instanceName;
    int instanceAnswerTimeoutMs = kInstanceAnswerTimeoutMs;
    // Kernel and administrator tests; the defaults ask the running system and the
    // wizard's drive steps (DriveStepsAnswer).
    std::function<bool()> isSupportedOS;
    std::function<bool()> isAdministrator;
    // Called with the wizard before it runs (tests shorten its waits).
    std::function<void(CParvelinDlg&)> prepareWizard;
  };

  // The whole program for a command line (the arguments after the program name). Qt needs
  // argc/argv; they are passed through unchanged.
  static int Run(int& argc, char** argv);
  static int Run(int& argc, char** argv, const Environment& environment);

  // True when the command line holds anything: the program then ends without a window.
  static bool HandleCommandLine(const std::vector<std::string>& arguments);
  static int CheckInstance(const std::string& instanceName, int answerTimeoutMs = kInstanceAnswerTimeoutMs);

  // Start-up proper once the application object exists: returns when the wizard ended.
  static void Startup(CParvelinDlg& wizard, const Environment& environment);
};

}  // namespace cobaltix
