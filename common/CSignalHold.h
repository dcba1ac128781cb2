#pragma once
// While firmware is written the program must not end half-way: from the lock of the
// drive's volumes until their release, the signals that would end it (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) and stop it (SIGTSTP) are caught and kept. When the hold ends, the
// program's earlier handling is restored and every signal kept is raised again, the first
// one caught first, so it takes effect then. From the second signal on, standard error says that the update
// cannot be interrupted.
//
// Signal dispositions belong to the whole process, so the state lives in the process too:
// holds may nest (the command line keeps the program alive until it has printed the
// outcome, the update run from lock to release), and only the outermost one acts.
namespace cobaltix {

inline constexpr char kTextCannotInterrupt[] =
    "The firmware update cannot be interrupted. Please wait until it is completed.\n";

class CSignalHold {
 public:
  CSignalHold();
  // Restores the earlier handling and raises what was kept (which may end the program).
  ~CSignalHold();
  CSignalHold(const CSignalHold&) = delete;
  CSignalHold& operator=(const CSignalHold&) = delete;

  // Signals caught so far by the outermost hold (0 when none).
  static int CaughtCount();
};

}  // namespace cobaltix
