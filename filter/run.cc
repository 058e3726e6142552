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

// No name, or "?" or "/?" first, whatever follows.
bool AsksForHelp(const CommandLine& line) {
  if (line.names.empty()) return true;
  const std::string& first = line.names.front();
  return first == "?" || first == "/?";
}

// Names after the second are ignored.
void CaptureArguments(RunValues& run, const CommandLine& line) {
  run.inFile = line.names[0];
  run.outFile = OutputNameOf(line);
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
  if (run.outFile == kStandardStream) return platform::OpenStandardTextOut(out);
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
  const bool opened = run.inFile == kStandardStream ? platform::OpenStandardTextIn(in)
                                                    : platform::OpenTextIn(in, run.inFile);
  if (!opened) {
    return FailRun(run, in, out, "Cannot read ", run.inFile, in.error, platform::kExitReadFailed);
  }
  if (!OpenOutput(run, in, out)) {
    return FailRun(run, in, out, "Cannot create ", run.outFile, out.error,
                   platform::kExitWriteFailed);
  }
  // Standard output is no file of this run's: nothing there is removed.
  if (run.outFile != kStandardStream) {
    platform::GuardPartialOutput(out.temporary.empty() ? run.outFile : out.temporary);
  }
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
    if (!run.quiet) platform::ConShowCounter(filter.lineCount);
  }
  // The gain compares what was read with what was written: a pipe or a
  // device has no size of its own, and a file may change while it is read.
  run.origSize = read;
  stopwatch::ClockHundredths(h, m, s, hs, stop);
  stopwatch::SplitHundredths(stopwatch::SpanHundredths(start, stop), run.elapsedHours,
                             run.elapsedMinutes, run.elapsedSeconds, run.elapsedHundredths);
  FinishFile(filter, out);
  if (!run.quiet) platform::ConFinishCounter();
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
void ShowOutcome(const RunOutcome& outcome, bool quiet) {
  switch (outcome.end) {
    case RunEnd::Done:
      if (!quiet) ShowSignOff();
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

int RunKromt(const CommandLine& line) {
  const std::optional<Option> mode = ModeOf(line);
  if (mode == Option::InPlace || mode == Option::Check) return RunManyFiles(line);
  if (AsksForHelp(line)) {
    // Text piped in with no name to read it by would be taken for keys.
    const bool piped = line.names.empty() && !platform::StandardInputIsTerminal();
    ShowUsage(piped ? HelpEnd::StandardInputHint : HelpEnd::KeyWait);
    return platform::kExitDone;
  }
  RunValues run;
  run.quiet = Has(line, Option::Quiet);
  if (!run.quiet) {
    ShowTitle();
    platform::ConNewLine();
  }
  CaptureArguments(run, line);
  const RunOutcome outcome = RunFile(run);
  ShowOutcome(outcome, run.quiet);
  return outcome.code;
}

std::string OutputNameOf(const CommandLine& line) {
  if (line.names.size() < 2) {
    // One name writes the result back over the input; standard input
    // cannot be written back, and goes to standard output.
    if (line.names.empty() || line.names[0] != kStandardStream) return "=";
    return std::string(kStandardStream);
  }
  if (line.names[0] == kStandardStream && line.names[1] == "=") {
    return std::string(kStandardStream);
  }
  return line.names[1];
}

bool WritesStandardOutput(const CommandLine& line) {
  return !ModeOf(line) && !AsksForHelp(line) && OutputNameOf(line) == kStandardStream;
}

}  // namespace filter
