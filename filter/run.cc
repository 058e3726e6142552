// One run of Kromt, from the command line to the exit code.
#include <cerrno>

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

// What this run made is taken away (the new file, a backup name) and a
// renamed input goes back under its name while both files are still open,
// so that no other run can take them over in between; then the files are
// closed.
void UndoRun(platform::TextIn& in, platform::TextOut& out) {
  platform::RunGuardsOnSignal();
  platform::ReleaseGuards();
  platform::CloseText(in);
  platform::DiscardText(out);
}

// What a failed run leaves under the output's name, for its message: a file
// that is replaced only once the new one is whole is as it was.
std::string WhatIsLeft(const RunValues& run) {
  if (run.writeBack) {
    // The way back can be barred (a renamed input could not be put back, a
    // link was planted under its name): then the user must learn where the
    // input is.
    bool inPlace = platform::IdentityAt(run.place, run.place.leaf) == run.inFound;
    if (!inPlace && !run.backupPath.empty()) {
      return "; the input is kept in " + platform::NameForConsole(run.backupPath);
    }
    return "; " + platform::NameForConsole(run.inPath) + " is unchanged";
  }
  if (run.outputWay == OutputWay::AskedFile || run.outputWay == OutputWay::LinkOfInput) {
    return "; " + platform::NameForConsole(run.outPath) + " is unchanged";
  }
  return "";
}

// A failed open, read or write ends the run: what it made is removed, and
// the message says what failed. A file that another run (or program) holds
// locked ends it as a backup of a locked file does.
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
  return {RunEnd::Failed, code, message + WhatIsLeft(run)};
}

// The file the user agreed to replace, open as the model of its successor
// (its permissions and owner are kept) and locked for the run; unreadable,
// it gives no model. A file that is not writable is not replaced.
bool OpenAskedModel(const RunValues& run, platform::TextIn& model, platform::TextOut& out) {
  platform::Entry entry = platform::FindEntry(run.outPath, platform::kAnyFile);
  if ((entry.attribute & platform::kReadOnly) != 0) {
    out.error = EACCES;
    return false;
  }
  if (platform::OpenTextInAt(model, run.place)) {
    if (platform::IdentityOfOpen(model.fd) == run.outAsked) return true;
    model.error = platform::kNotAsAsked;
  }
  out.error = model.error;
  return model.error == EACCES;
}

// A new file in the output's directory, made like the input when it takes
// the input's place or another of its names, like the file it replaces
// when the user agreed to that; a device or a FIFO is written in place, and
// so is standard output.
bool OpenOutput(RunValues& run, platform::TextIn& in, platform::TextIn& model,
                platform::TextOut& out) {
  if (run.outFile == kStandardStream) return platform::OpenStandardTextOut(out);
  int modelFd = -1;
  switch (run.outputWay) {
    case OutputWay::InPlace:
      return platform::EmptyTextOut(out, run.outPath, run.outAsked);
    case OutputWay::AskedFile:
      if (!OpenAskedModel(run, model, out)) return false;
      modelFd = model.fd;
      break;
    case OutputWay::LinkOfInput:
      modelFd = in.fd;
      break;
    case OutputWay::NewFile:
      if (run.writeBack) modelFd = in.fd;
      break;
  }
  if (run.place.dir == -1 && !platform::OpenPlace(run.place, run.outPath, out.error)) return false;
  if (platform::NewTextOutAt(out, run.place, modelFd)) return true;
  // A directory that takes no new file, holding a file that may be
  // written: the file the user agreed to replace is emptied in place.
  if (run.outputWay != OutputWay::AskedFile || out.error != EACCES) return false;
  platform::CloseText(model);
  run.outputWay = OutputWay::InPlace;
  return platform::EmptyTextOut(out, run.outPath, run.outAsked);
}

// The input of a write-back is opened where it lies and locked for the
// whole run, from here to its end.
RunOutcome OpenFiles(RunValues& run, platform::TextIn& in, platform::TextIn& model,
                     platform::TextOut& out) {
  bool opened = run.inFile == kStandardStream ? platform::OpenStandardTextIn(in)
                : run.writeBack               ? platform::OpenTextInAt(in, run.place)
                                              : platform::OpenTextIn(in, run.inPath);
  if (!opened) {
    return FailRun(run, in, out, "Cannot read ", run.inPath, in.error, platform::kExitReadFailed);
  }
  run.inFound = platform::IdentityOfOpen(in.fd);
  if (!OpenOutput(run, in, model, out)) {
    platform::CloseText(model);
    return FailRun(run, in, out, "Cannot create ", run.outPath, out.error,
                   platform::kExitWriteFailed);
  }
  platform::GuardNewFile(out);
  return {};
}

// A write that failed (out.error set) ends the run; Done otherwise.
RunOutcome FailedWrite(const RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  if (out.error == 0) return {};
  return FailRun(run, in, out, "Error writing ", run.outPath, out.error,
                 platform::kExitWriteFailed);
}

// The line loop: the input in large blocks through the reduction, with the
// running counter of lines; the stopwatch covers the loop alone.
RunOutcome ReduceFile(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  ColorCodeFilter filter;
  StartFile(filter);
  Helpers helpers;
  const PartPlan plan = DefaultPlan();
  std::int32_t h, m, s, hs;
  stopwatch::Hundredths start, stop;
  stopwatch::ClockHundredths(h, m, s, hs, start);
  for (;;) {
    std::string_view bytes = platform::PeekText(in);
    if (bytes.empty() || out.error != 0) break;
    FilterTextInParts(filter, bytes, out, helpers, plan);
    platform::ConsumeText(in, bytes.size());
    if (!run.quiet) platform::ConShowCounter(filter.lineCount);
  }
  run.origSize = in.read;
  stopwatch::ClockHundredths(h, m, s, hs, stop);
  stopwatch::SplitHundredths(stopwatch::SpanHundredths(start, stop), run.elapsedHours,
                             run.elapsedMinutes, run.elapsedSeconds, run.elapsedHundredths);
  FinishFile(filter, out);
  if (!run.quiet) platform::ConFinishCounter();
  run.lineCount = filter.lineCount;
  // A file cut while it was read gives a cut text: that is no success.
  if (in.error == 0 && platform::InputCut(in, run.writeBack ? &run.place : nullptr)) {
    in.error = platform::kInputChanged;
  }
  if (in.error != 0) {
    return FailRun(run, in, out, "Error reading ", run.inPath, in.error, platform::kExitReadFailed);
  }
  platform::FlushText(out);
  return FailedWrite(run, in, out);
}

// The new file is whole on the disk before it takes a name that held a file
// (a write-back's, an existing output's); a write-back keeps the original
// under a backup name first, unless the cleaned text is the input itself:
// then nothing is touched. From the moment the new file has its name nothing
// is undone. A name that held nothing loses nothing in a crash, so there the
// host writes the file to the disk in its own time, as it does for cp.
RunOutcome PlaceOutput(RunValues& run, platform::TextIn& in, platform::TextOut& out) {
  bool durable = run.writeBack || run.outputWay != OutputWay::NewFile;
  platform::FlushText(out);
  if (durable) platform::SyncTextOut(out);
  if (out.fd < 0 || out.error != 0) return FailedWrite(run, in, out);
  if (run.writeBack && platform::SameBytes(out, in)) {
    run.unchanged = true;
    platform::DiscardText(out);
    platform::ReleaseGuards();
    if (run.quiet) return {};
    screen::PutWrapped(platform::NameForConsole(run.inPath) +
                       " has nothing to clean; it is left as it is.");
    platform::ConNewLine();
    return {};
  }
  if (run.writeBack) {
    RunOutcome outcome = MakeBackup(run, in);
    if (Ended(outcome)) {
      UndoRun(in, out);
      return outcome;
    }
  }
  // An input renamed to its backup has freed the name: nothing is replaced.
  platform::FileId replaced = run.writeBack ? run.inFound : run.outAsked;
  bool replaces = run.writeBack ? run.backupLinked : run.outputWay != OutputWay::NewFile;
  if (!platform::PlaceTextOut(out, replaces ? &replaced : nullptr, durable)) {
    return FailedWrite(run, in, out);
  }
  platform::ReleaseGuards();
  return {};
}

// A new file that could not take the owner or the mode of the one it
// replaces says so: a user's file now belongs to another.
void ShowOwnerChange(const RunValues& run, const platform::TextIn& in,
                     const platform::TextIn& model, const platform::TextOut& out) {
  if (run.quiet || run.unchanged || run.outputWay == OutputWay::InPlace) return;
  int modelFd = run.outputWay == OutputWay::AskedFile ? model.fd : in.fd;
  if (run.outputWay == OutputWay::NewFile && !run.writeBack) return;
  std::string change = platform::OwnerChange(out, modelFd);
  if (change.empty()) return;
  screen::PutWrapped(platform::NameForConsole(run.outPath) + " now belongs to " +
                     platform::NameForConsole(change));
  platform::ConNewLine();
}

// The report, which closes both files. Closing an output written in place
// is its last write: bytes lost there fail the run.
RunOutcome FinishRun(RunValues& run, platform::TextIn& in, platform::TextIn& model,
                     platform::TextOut& out) {
  if (run.outputWay != OutputWay::InPlace) {
    RunOutcome outcome = PlaceOutput(run, in, out);
    if (Ended(outcome)) {
      platform::CloseText(model);
      return outcome;
    }
  }
  ShowOwnerChange(run, in, model, out);
  platform::CloseText(model);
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
  platform::TextIn in, model;
  platform::TextOut out;
  outcome = OpenFiles(run, in, model, out);
  if (Ended(outcome)) return outcome;
  outcome = ReduceFile(run, in, out);
  if (Ended(outcome)) {
    platform::CloseText(model);
    return outcome;
  }
  return FinishRun(run, in, model, out);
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
