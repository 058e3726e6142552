// One run of Kromt, from the command line to the exit code.
#include "filter/filter.h"
#include "path/path.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "screen/screen.h"
#include "stopwatch/stopwatch.h"

namespace filter {
namespace {

bool AsksForHelp() {
  if (platform::ArgCount() == 0) return true;
  std::string first = platform::ArgText(1);
  return first == "?" || first == "/?";
}

void CaptureArguments(RunValues& run) {
  run.inFile = platform::ArgText(1);
  // One argument, or "=" as the second, writes the result back over the input.
  run.outFile = platform::ArgCount() == 1 ? "=" : platform::ArgText(2);
}

// What was written is removed and a moved input goes back under its name
// while both files are still open, so that no other run can take them
// over in between; then the files are closed.
void UndoRun(platform::TextIn& in, platform::TextOut& out) {
  platform::RunGuardsOnSignal();
  platform::ReleaseGuards();
  platform::CloseText(in);
  platform::DiscardText(out);
}

// A failed open, read or write ends the run: what was written is removed, a
// moved input goes back under its name, and the message says what failed.
// A file that another run (or program) holds locked ends it as a backup
// of a locked file does.
[[noreturn]] void FailRun(const RunValues& run, platform::TextIn& in, platform::TextOut& out,
                          std::string_view what, std::string_view name, int error, int code) {
  UndoRun(in, out);
  if (error == platform::kLockedElsewhere) {
    screen::StopWithError(platform::NameForConsole(name) + " is locked!",
                          platform::kExitBackupFailed);
  }
  std::string message(what);
  message += platform::NameForConsole(name);
  message += ": ";
  message += platform::NameForConsole(platform::ErrorText(error));
  if (run.writeBack) {
    // The way back can be barred (the partial output could not be removed):
    // then the user must learn where the input is.
    message += path::EntryExists(run.inFile)
                   ? "; the input is kept in " + platform::NameForConsole(run.inFile)
                   : std::string("; the input is back under its name");
  }
  screen::StopWithError(message, code);
}

// A file written back takes the original's permissions, owner and
// attributes; so does a file that replaces another name of the input.
bool OpenOutput(const RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  switch (run.outputWay) {
    case OutputWay::AskedFile:
      return platform::EmptyTextOut(out, run.outFile, run.outAsked);
    case OutputWay::LinkOfInput:
      return platform::ReplaceTextOut(out, run.outFile, in);
    case OutputWay::NewFile:
      break;
  }
  return platform::CreateTextOut(out, run.outFile, run.writeBack ? &in : nullptr);
}

void OpenFiles(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  if (!platform::OpenTextIn(in, run.inFile)) {
    FailRun(run, in, out, "Cannot read ", run.inFile, in.error, platform::kExitReadFailed);
  }
  if (!OpenOutput(run, in, out)) {
    FailRun(run, in, out, "Cannot create ", run.outFile, out.error, platform::kExitWriteFailed);
  }
  platform::GuardPartialOutput(out.temporary.empty() ? run.outFile : out.temporary);
}

// The line loop: the input in large blocks through the reduction, with the
// running counter of lines; the stopwatch covers the loop alone.
void ReduceFile(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  ColorCodeFilter filter;
  StartFile(filter);
  std::int32_t h, m, s, hs;
  stopwatch::Hundredths start, stop;
  stopwatch::ClockHundredths(h, m, s, hs, start);
  std::int64_t read = 0;
  for (;;) {
    std::string_view bytes = platform::PeekText(in);
    if (bytes.empty() || out.error != 0) break;
    FilterText(filter, bytes, out);
    platform::ConsumeText(in, bytes.size());
    read += static_cast<std::int64_t>(bytes.size());
    platform::ConShowCounter(filter.lineCount);
  }
  // The gain compares what was read with what was written: a pipe or a
  // device has no size of its own, and a file may change while it is read.
  run.origSize = read;
  stopwatch::ClockHundredths(h, m, s, hs, stop);
  stopwatch::SplitHundredths(stopwatch::SpanHundredths(start, stop), run.elapsedHours,
                             run.elapsedMinutes, run.elapsedSeconds, run.elapsedHundredths);
  FinishFile(filter, out);
  platform::ConFinishCounter();
  run.lineCount = filter.lineCount;
  if (in.error != 0)
    FailRun(run, in, out, "Error reading ", run.inFile, in.error, platform::kExitReadFailed);
  platform::FlushText(out);
  if (out.error != 0)
    FailRun(run, in, out, "Error writing ", run.outFile, out.error, platform::kExitWriteFailed);
}

}  // namespace

int RunKromt() {
  if (AsksForHelp()) ShowUsage();
  ShowTitle();
  platform::ConNewLine();
  RunValues run;
  CaptureArguments(run);
  ResolveTarget(run);
  if (run.writeBack) MakeBackup(run);
  platform::TextIn in;
  platform::TextOut out;
  OpenFiles(run, in, out);
  ReduceFile(run, in, out);
  ReportRun(run, in, out);
  // Closing the output is its last write: bytes lost there fail the run.
  if (out.error != 0)
    FailRun(run, in, out, "Error writing ", run.outFile, out.error, platform::kExitWriteFailed);
  ShowSignOff();
  platform::ConNormalColor();
  return platform::kExitDone;
}

}  // namespace filter
