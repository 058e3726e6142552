#include <algorithm>
#include <string_view>

#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "text/text.h"

namespace screen {

namespace {

// The second for which the clock was last drawn; no clock second is 61.
constexpr unsigned kNotDrawn = 61;
unsigned lastSecond = kNotDrawn;

constexpr std::string_view kPrompt = "Press any key when ready ... ";
constexpr int kPromptColumn = 48;
constexpr int kClockColumn = 3;
constexpr int kClockWidth = 8;  // 23:59:59
// Where column 48 leaves no room for the prompt, it follows the clock on
// its row, a blank after the widest clock, and wraps between its words.
constexpr int kNarrowPromptColumn = kClockColumn + kClockWidth + 1;
// Narrower still, even its first word would not fit after the clock: no
// clock, and the prompt from column 1.
constexpr int kNarrowestForClock = kNarrowPromptColumn + 6;
// Between polls the processor is given away for a moment, far shorter than
// the second within which the clock must change.
constexpr unsigned kPollMillis = 15;

// Where the prompt stands: its rows, the clock on the first of them.
struct Prompt {
  int firstRow, lastRow;
  bool clock;
  int endColumn;  // the cursor's column after it
};

Prompt ShowPrompt() {
  const int columns = platform::ConScreenColumns();
  const int row = platform::ConRow();
  if (columns >= kPromptColumn + static_cast<int>(kPrompt.size())) {  // the cursor ends in 77
    platform::ConGoto(kPromptColumn, row);
    platform::ConWrite(kPrompt);
    return {row, row, true, platform::ConColumn()};
  }
  const bool clock = columns >= kNarrowestForClock;
  platform::ConGoto(clock ? kNarrowPromptColumn : 1, row);
  // Room first, so that the clock's row does not scroll away under it.
  MakeRoom(WrappedRows(kPrompt) - 1);
  const int first = platform::ConRow();
  PutWrapped(kPrompt);
  return {first, platform::ConRow(), clock, platform::ConColumn()};
}

// Rows above the cursor's that a terminal made of the prompt's last row
// when it narrowed: it wraps a row that no longer fits onto rows of the
// new width, and the cursor ends where the row's text ends.
int RowsRewrapped(const Prompt& was, int column, int columns) {
  const int length = was.endColumn - 1, before = column - 1;
  if (length <= before || (length - before) % columns != 0) return 0;
  return (length - before) / columns;
}

// Draws the prompt again after the screen changed under it: in its place
// after a new size, below what the shell wrote after a resume.
Prompt ShowPromptAgain(const Prompt& was, platform::ScreenChange change) {
  const int row = platform::ConRow();
  int first = row;
  if (change == platform::ScreenChange::Resized) {
    first = row - (was.lastRow - was.firstRow) -
            RowsRewrapped(was, platform::ConColumn(), platform::ConScreenColumns());
    first = std::max(first, 1);
  } else if (platform::ConColumn() != 1) {
    platform::ConNewLine();
    first = platform::ConRow();
  }
  for (int r = platform::ConRow(); r >= first; --r) {
    platform::ConGoto(1, r);
    platform::ConClearToEol();
  }
  ForgetClock();
  return ShowPrompt();
}

// Every row of the prompt blank; the cursor in column 1 of the first.
void WipePrompt(const Prompt& prompt) {
  for (int r = prompt.lastRow; r > prompt.firstRow; --r) {
    platform::ConGoto(1, r);
    WipeLine();
  }
  platform::ConGoto(1, prompt.firstRow);
  WipeLine();
}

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

void AwaitAnswer(std::string_view question) {
  while (!platform::ConKeyWaiting()) {
    if (platform::ConScreenChanged() == platform::ScreenChange::Resumed) {
      if (platform::ConColumn() != 1) platform::ConNewLine();
      PutWrapped(question);
    }
    platform::ConPause(kPollMillis);
  }
}

void AwaitKey() {
  Prompt prompt = ShowPrompt();
  ForgetClock();
  while (!platform::ConKeyWaiting()) {
    const platform::ScreenChange change = platform::ConScreenChanged();
    if (change != platform::ScreenChange::None) prompt = ShowPromptAgain(prompt, change);
    if (prompt.clock) TickClock(kClockColumn, prompt.firstRow);
    platform::ConPause(kPollMillis);
  }
  // A key without a character comes as 0 and then its scan code.
  if (platform::ConReadKey() == 0) platform::ConReadKey();
  WipePrompt(prompt);
}

}  // namespace screen
