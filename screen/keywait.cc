#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "text/text.h"

namespace screen {

namespace {

// The second for which the clock was last drawn; no clock second is 61.
constexpr unsigned kNotDrawn = 61;
unsigned lastSecond = kNotDrawn;

constexpr int kPromptColumn = 48;
constexpr int kClockColumn = 3;
// Between polls the processor is given away for a moment, far shorter than
// the second within which the clock must change.
constexpr unsigned kPollMillis = 15;

}  // namespace

void ForgetClock() { lastSecond = kNotDrawn; }

void TickClock(int column, int row) {
  // A log would fill with clocks; the clock is for someone watching.
  if (platform::ConKind() == platform::ConsoleKind::Plain) return;
  const int atColumn = platform::ConColumn();
  const int atRow = platform::ConRow();
  const platform::ClockTime now = platform::TimeOfDay();
  if (now.second != lastSecond) {
    platform::ConGoto(column, row);
    platform::ConWrite(text::NumText(now.hour) + ":" + text::TwoDigits(now.minute) + ":" +
                       text::TwoDigits(now.second));
    platform::ConGoto(atColumn, atRow);
  }
  lastSecond = now.second;
}

void AwaitKey() {
  platform::ConGoto(kPromptColumn, platform::ConRow());
  platform::ConWrite("Press any key when ready ... ");
  ForgetClock();
  while (!platform::ConKeyWaiting()) {
    TickClock(kClockColumn, platform::ConRow());
    platform::ConPause(kPollMillis);
  }
  // A key without a character comes as 0 and then its scan code.
  if (platform::ConReadKey() == 0) platform::ConReadKey();
  WipeLine();
}

}  // namespace screen
