#pragma once
// polkit's text agent for this terminal, while the command line asks the service: with no
// graphical agent in the session (an SSH login, a console), polkit would have nobody to ask
// for the password and would refuse. `pkttyagent --fallback` registers only where no other
// agent is, for this process alone, and is ended with the command line.
#include <sys/types.h>

namespace cobaltix::cli {

class TtyAgent {
 public:
  // Starts the agent when standard input is a terminal and pkttyagent is installed, and
  // waits until it has registered (or given up).
  TtyAgent();
  ~TtyAgent();
  TtyAgent(const TtyAgent&) = delete;
  TtyAgent& operator=(const TtyAgent&) = delete;

  bool Running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

}  // namespace cobaltix::cli
