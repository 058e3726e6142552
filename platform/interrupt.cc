// The end of an interrupted run, the one place where the console and the
// run's files meet: the console is put back first, so that what the guards
// leave behind is never hidden by a raw or coloured terminal.
#include "platform/console_host.h"
#include "platform/dos.h"

namespace platform::host {

void EndInterrupted(int cause) {
  HostRestoreForInterrupt();
  platform::RunGuardsOnSignal();
  constexpr char kNotice[] = "\r\nInterrupted.\r\n";
  HostWriteError(kNotice, sizeof kNotice - 1);
  HostExitInterrupted(cause);
}

}  // namespace platform::host
