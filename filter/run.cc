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
RunOutcome FailRun(const RunValues& run, platform::TextIn& in, platform::TextOut& out,
                   std::string_view what, std::string_view name, int error, int code) {
  UndoRun(in, out);
  if (error == platform::kLockedElsewhere) {
    return {RunEnd::Failed, platform::kExitBackupFailed,
            platform::NameForConsole(name) + " is locked!"};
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
  return {RunEnd::Failed, code, message};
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

RunOutcome OpenFiles(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  if (!platform::OpenTextIn(in, run.inFile)) {
    return FailRun(run, in, out, "Cannot read ", run.inFile, in.error, platform::kExitReadFailed);
  }
  if (!OpenOutput(run, in, out)) {
    return FailRun(run, in, out, "Cannot create ", run.outFile, out.error,
                   platform::kExitWriteFailed);
  }
  platform::GuardPartialOutput(out.temporary.empty() ? run.outFile : out.temporary);
  return {};
}

// A write that failed (out.error set) ends the run; Done otherwise.
RunOutcome FailedWrite(const RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  if (out.error == 0) return {};
  return FailRun(run, in, out, "Error writing ", run.outFile, out.error,
                 platform::kExitWriteFailed);
}

// The line loop: the input in large blocks through the reduction, with the
// running counter of lines; the stopwatch covers the loop alone.
RunOutcome ReduceFile(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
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
    return FailRun(run, in, out, "Error reading ", run.inFile, in.error, platform::kExitReadFailed);
  platform::FlushText(out);
  return FailedWrite(run, in, out);
}

// The report, which closes both files. Closing the output is its last
// write: bytes lost there fail the run.
RunOutcome FinishRun(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  ReportRun(run, in, out);
  return FailedWrite(run, in, out);
}

// How the single-file form shows the outcome: a finished run with the
// sign-off and the start attribute; a refusal or a declined question as its
// line in the colour in force, without a sign-off; a failure as the fatal
// report.
void ShowOutcome(const RunOutcome& outcome) {
  switch (outcome.end) {
    case RunEnd::Done:
      ShowSignOff();
      platform::ConNormalColor();
      return;
    case RunEnd::Declined:
    case RunEnd::Refused:
      screen::PutWrapped(outcome.message);
      platform::ConNewLine();
      return;
    case RunEnd::Failed:
      screen::ReportFatal(outcome.message);
      return;
  }
}

}  // namespace

RunOutcome RunFile(RunValues& run) {
  RunOutcome outcome = ResolveTarget(run);
  if (Ended(outcome)) return outcome;
  if (run.writeBack) {
    outcome = MakeBackup(run);
    if (Ended(outcome)) return outcome;
  }
  platform::TextIn in;
  platform::TextOut out;
  outcome = OpenFiles(run, in, out);
  if (Ended(outcome)) return outcome;
  outcome = ReduceFile(run, in, out);
  if (Ended(outcome)) return outcome;
  return FinishRun(run, in, out);
}

int RunKromt() {
  if (AsksForHelp()) {
    ShowUsage();
    return platform::kExitDone;
  }
  ShowTitle();
  platform::ConNewLine();
  RunValues run;
  CaptureArguments(run);
  const RunOutcome outcome = RunFile(run);
  ShowOutcome(outcome);
  return outcome.code;
}

}  // namespace filter
