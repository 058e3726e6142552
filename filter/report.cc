// The report at the end of a run: the summary over the line counter, the
// closing of both files, the output's size and the gain.
#include <cstdint>
#include <string>

#include "filter/filter.h"
#include "path/path.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "stopwatch/stopwatch.h"
#include "text/text.h"

namespace filter {
namespace {

// One step of long division: the next decimal digit of rest / divisor and
// the new rest, for rest < divisor. Ten times rest is summed up modulo the
// divisor, so no value ever leaves 64 bits, whatever the sizes.
unsigned NextDigit(std::uint64_t& rest, std::uint64_t divisor) {
  unsigned digit = 0;
  std::uint64_t sum = 0;
  for (int i = 0; i < 10; ++i) {
    if (sum >= divisor - rest) {
      sum -= divisor - rest;
      ++digit;
    } else {
      sum += rest;
    }
  }
  rest = sum;
  return digit;
}

}  // namespace

// Worked out on the integers, not in floating point: a binary double cannot
// hold most decimal halves (3.125 % is exact, 30.765 % is not), and printf
// rounds a half to even. Here a half is a half, and it goes away from zero.
std::string GainPercent(std::int64_t origSize, std::int64_t newSize) {
  if (origSize <= 0 || origSize == newSize) return "0.00";
  const bool grew = newSize > origSize;
  const std::uint64_t divisor = static_cast<std::uint64_t>(origSize);
  const std::uint64_t gain = grew ? static_cast<std::uint64_t>(newSize) - divisor
                                  : divisor - static_cast<std::uint64_t>(newSize);
  std::uint64_t whole = gain / divisor;
  std::uint64_t rest = gain % divisor;
  // Four decimals of the quotient make the percentage with two decimals.
  std::uint64_t fraction = 0;
  for (int i = 0; i < 4; ++i) fraction = fraction * 10 + NextDigit(rest, divisor);
  if (rest >= divisor - rest) ++fraction;  // half or more of the next hundredth
  whole += fraction / 10000;
  fraction %= 10000;
  std::string digits = whole == 0 ? text::NumText(static_cast<std::int64_t>(fraction / 100))
                                  : text::NumText(static_cast<std::int64_t>(whole)) +
                                        text::TwoDigits(static_cast<std::int64_t>(fraction / 100));
  // A value that rounds to 0.00 keeps its sign: the output did grow.
  return (grew ? "-" : "") + digits + "." +
         text::TwoDigits(static_cast<std::int64_t>(fraction % 100));
}

std::string GainLine(std::int64_t origSize, std::int64_t newSize) {
  return "Gain: " + text::NumText(origSize - newSize) + " bytes (" +
         GainPercent(origSize, newSize) + "%)";
}

// The size is what was written to the open output, not looked up by name:
// another program may have renamed the file meanwhile, and a pipe or a
// device has no size of its own.
void ReportRun(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  // The summary begins with the count, so it covers the counter's row.
  if (!run.quiet) {
    screen::PutColoredLine(screen::kCyan,
                           text::NumText(run.lineCount) + " lines processed in " +
                               stopwatch::DurationWords(run.elapsedHours, run.elapsedMinutes,
                                                        run.elapsedSeconds, run.elapsedHundredths));
  }
  platform::CloseText(in);
  // A close that fails lost bytes: the caller ends the run as a failed write.
  if (!platform::CloseText(out)) return;
  run.newSize = run.unchanged ? run.origSize : out.written;
  if (run.quiet) return;
  platform::ConWrite(GainLine(run.origSize, run.newSize));
  platform::ConNewLine();
  platform::ConNewLine();
}

}  // namespace filter
