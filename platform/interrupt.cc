// The end of an interrupted run, the one place where the console and the
// run's files meet: the console is put back first, so that what the guards
// leave behind is never hidden by a raw or coloured terminal.
#include "platform/console_host.h"
#include "platform/dos.h"

namespace platform::host {

// A log is text with LF line ends whatever ends the run; a terminal's line
// may hold the counter, so the notice gets a line of its own there.
void EndInterrupted(int cause) {
  HostRestoreForInterrupt();
  platform::RunGuardsOnSignal();
  if (LogLineOpen()) HostEndLogLine();
  constexpr char kOnTerminal[] = "\r\nInterrupted.\r\n";
  constexpr char kInLog[] = "Interrupted.\n";
  if (HostErrorIsTerminal()) {
    HostWriteError(kOnTerminal, sizeof kOnTerminal - 1);
  } else {
    HostWriteError(kInLog, sizeof kInLog - 1);
  }
  HostExitInterrupted(cause);
}

}  // namespace platform::host
