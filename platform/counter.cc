// The running line counter and the pacing of its redraws. It writes through
// the console's own operations, so it shows on every device as any other
// text does.
#include <charconv>

#include "platform/console.h"
#include "platform/console_host.h"

namespace platform {

namespace host {

bool CounterDue(CounterGate& gate, std::int64_t nowMillis) {
  if (nowMillis < gate.nextAt) return false;
  gate.nextAt = nowMillis + kCounterGapMillis;
  return true;
}

}  // namespace host

namespace {

constexpr int kCounterCallsPerClock = 16;

struct Counter {
  host::CounterGate gate;
  int callsLeft = 0;  // calls until the clock is read again
  std::int64_t given = 0, shown = 0;
  bool anyGiven = false, anyShown = false;
};

Counter gCounter;

// The counter is called once per block read: most calls cost a decrement,
// every 16th reads the host's coarse clock.
bool CounterRedrawDue() {
  if (--gCounter.callsLeft > 0) return false;
  gCounter.callsLeft = kCounterCallsPerClock;
  return host::CounterDue(gCounter.gate, host::HostCoarseMillis());
}

// The count and a carriage return: the next count, or the report, writes
// over it.
void DrawCounter(std::int64_t count) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits - 1, count).ptr;
  *end++ = '\r';
  ConWrite(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  gCounter.shown = count;
  gCounter.anyShown = true;
}

}  // namespace

namespace host {

void CounterReset() { gCounter = {}; }

}  // namespace host

void ConShowCounter(std::int64_t count) {
  gCounter.given = count;
  gCounter.anyGiven = true;
  const ConsoleKind kind = ConKind();
  if (kind == ConsoleKind::Plain) return;
  // Skipping a redraw is exact only where the count cannot wrap: from
  // column 1 of a row wider than any count.
  if (kind == ConsoleKind::Terminal && ConColumn() == 1 && ConScreenColumns() > 20 &&
      !CounterRedrawDue()) {
    return;
  }
  DrawCounter(count);
}

void ConFinishCounter() {
  if (ConKind() == ConsoleKind::Plain || !gCounter.anyGiven) return;
  if (gCounter.anyShown && gCounter.shown == gCounter.given) return;
  DrawCounter(gCounter.given);
}

}  // namespace platform
