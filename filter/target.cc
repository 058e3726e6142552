// The output target and the overwrite check: the input must exist, both
// names become full paths, and an existing output file is replaced only
// after the user agrees. A refusal ends the run before anything on disk has
// changed, and is returned to the caller, which shows it.
#include <string>
#include <string_view>
#include <utility>

#include "filter/filter.h"
#include "path/path.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "screen/screen.h"
#include "text/text.h"

namespace filter {
namespace {

// Where names fold case, a typed name is shown upper-cased, as the system
// knows it; where they do not, upper-casing would name another file.
std::string AsKnown(std::string_view typed) {
  std::string name = platform::NamesFoldCase() ? text::Upcased(typed) : std::string(typed);
  return platform::NameForConsole(name);
}

// A refusal: nothing changed; the caller shows the line in the colour in
// force.
RunOutcome Refuse(std::string message) {
  return {RunEnd::Refused, platform::kExitRefused, std::move(message)};
}

// "?" and "*" make a name a pattern, unless a file has exactly that name:
// a pattern can match many files and so names no single one to read or
// replace.
RunOutcome RefusePattern(std::string_view typed) {
  if (!platform::HasWildcard(typed)) return {};
  // An entry is always the same entry as itself; a pattern has none.
  if (platform::SameEntry(typed, typed)) return {};
  return Refuse("File " + AsKnown(typed) + " names no single file: ? and * are wildcards.");
}

// After its drive, a colon names a stream inside a file (where the host has
// them), which a board's display file never is. Asked of the full path, so
// that a device's "COM1:" is its name alone; a host without streams is not
// asked, as expanding a name costs it a walk through the directories.
RunOutcome RefuseStream(std::string_view typed) {
  if (!platform::kDataStreams || !platform::NamesStream(platform::ExpandPath(typed))) return {};
  return Refuse("File " + AsKnown(typed) +
                " names a data stream inside a file (after its \":\"); name the file alone.");
}

// An input that is no file: it says why, where that is not "not found".
RunOutcome RefuseNoFile(std::string_view typed) {
  if (platform::DosErr() == platform::kAccessDenied) {
    return Refuse("File " + AsKnown(typed) + " cannot be looked up: Permission denied.");
  }
  const platform::Entry entry =
      platform::FindEntry(typed, platform::kAnyFile | platform::kDirectory);
  if (platform::DosErr() == 0 && (entry.attribute & platform::kDirectory) != 0) {
    return Refuse("File " + AsKnown(typed) + " is a directory, not a file.");
  }
  return Refuse("File " + AsKnown(typed) + " not found.");
}

RunOutcome LookUpInput(RunValues& run) {
  RunOutcome outcome = RefuseStream(run.inFile);
  if (Ended(outcome)) return outcome;
  outcome = RefusePattern(run.inFile);
  if (Ended(outcome)) return outcome;
  platform::Entry entry = platform::FindEntry(run.inFile, platform::kAnyFile);
  if (platform::DosErr() == 0) {
    run.origSize = entry.size;
    return {};
  }
  return RefuseNoFile(run.inFile);
}

// One key, not echoed. A key without a character comes as 0 and its scan
// code; the scan code is read too, so that it cannot turn up later as a
// keystroke of its own. The end of standard input gives a key that is no "Y".
bool AnswerIsYes(std::string_view question) {
  screen::AwaitAnswer(question);
  int key = platform::ConReadKey();
  if (key == 0) platform::ConReadKey();
  return key == 'Y' || key == 'y';
}

// The name is shown in full, as the host resolves it, so that a user looking
// at a name like L/../news.pcb learns which file would be replaced.
// A "No" is the answer's word, shown by the caller as a refusal's line is.
RunOutcome ConfirmOverwrite(std::string_view name) {
  const std::string question =
      platform::NameForConsole(name) + " already exists. Overwrite (Y/N)? <N>: ";
  screen::PutWrapped(question);
  if (!AnswerIsYes(question)) return {RunEnd::Declined, platform::kExitDone, "No"};
  screen::PutWrapped("Yes");
  platform::ConNewLine();
  return {};
}

// A link to nothing would have the output created wherever it points.
RunOutcome RefuseBrokenLink(std::string_view name) {
  if (!platform::NamesBrokenLink(name)) return {};
  return Refuse("File " + AsKnown(name) +
                " is a link to a file that does not exist; not written through it.");
}

// The cleaned text and the report would go into one file.
RunOutcome RefuseOwnStream(std::string_view path) {
  if (!platform::IsOwnStandardStream(platform::IdentityOf(path))) return {};
  return Refuse("File " + platform::NameForConsole(path) +
                " is where this run writes its report; name another file for the output.");
}

// Another run writing the file would be found only after the question.
RunOutcome StopIfLocked(std::string_view path) {
  if (!platform::LockedByOthers(path)) return {};
  return {RunEnd::Failed, platform::kExitBackupFailed,
          platform::NameForConsole(path) + " is locked!"};
}

// An output name that holds a file already: refused when it is this run's
// own standard output or error, or locked by another run; otherwise the file
// it holds is the one to replace, or a device or FIFO to write in place.
RunOutcome TakeExistingOutput(RunValues& run) {
  for (auto check : {RefuseOwnStream, StopIfLocked}) {
    RunOutcome outcome = check(run.outPath);
    if (Ended(outcome)) return outcome;
  }
  run.outAsked = platform::IdentityOf(run.outPath);
  run.outputWay =
      platform::NamesSpecialFile(run.outPath) ? OutputWay::InPlace : OutputWay::AskedFile;
  return {};
}

// A named output, or a directory that receives the output under the
// input's name and extension; an existing file is replaced only on a "Y".
// The name is resolved before it is looked up, so that the lookup, the
// question and the writing all concern the file the host would open.
RunOutcome ChooseOutput(RunValues& run) {
  if (run.outFile.empty()) return Refuse("No output name given.");
  std::string name = run.outFile;
  if (path::NamesDirectory(name)) {
    name = path::SplitPathFull(name).directory + path::NameExtOf(run.inPath);
  }
  RunOutcome outcome = RefuseBrokenLink(name);
  if (Ended(outcome)) return outcome;
  run.outPath = platform::ExpandPath(name);
  if (!path::EntryExists(run.outPath)) return {};
  outcome = TakeExistingOutput(run);
  if (Ended(outcome)) return outcome;
  return ConfirmOverwrite(run.outPath);
}

// The output is the input when it would replace the input's own directory
// entry: the same directory, by its identity, and the same name, whatever
// path led there. It is written back after a backup. Another name of the
// same file is a hard link: the output replaces that name alone and the
// input stays as it is. The place held from here on is the directory the
// output goes to. A name that held nothing when it was looked up is neither
// the input's entry nor another name of it: one that turned up since is
// never replaced unasked.
void DecideWriteBack(RunValues& run) {
  int error = 0;
  platform::OpenPlace(run.place, run.outPath, error);
  const bool outputThere = run.outAsked.known;
  run.writeBack =
      run.outFile == "=" || (outputThere && platform::SameEntryAs(run.place, run.inPath));
  if (run.writeBack) {
    run.outPath = run.inPath;
    run.outputWay = OutputWay::NewFile;
    platform::OpenPlace(run.place, run.inPath, error);
  } else if (outputThere && platform::SameEntry(run.inPath, run.outPath)) {
    run.outputWay = OutputWay::LinkOfInput;
  }
}

// Writing back puts a new file in the input's place: a FIFO or a device
// would become a plain file and leave the reader of the old one.
RunOutcome RefuseSpecialWriteBack(const RunValues& run) {
  if (!run.writeBack) return {};
  if (!platform::NamesSpecialFile(run.inPath)) return RefuseOwnStream(run.inPath);
  return Refuse(
      "File " + platform::NameForConsole(run.inPath) +
      " is not a regular file and cannot be written back; name a second file for the output.");
}

// Standard input or output in place of a file ("-"): nothing is asked, as
// the keys would come from the text, and standard output replaces nothing;
// nothing is written back. Standard input has no name for a file in a
// directory.
RunOutcome ResolveStandardTarget(RunValues& run) {
  run.inPath = run.inFile;
  if (run.inFile != kStandardStream) {
    RunOutcome outcome = LookUpInput(run);
    if (Ended(outcome)) return outcome;
    run.inPath = platform::ExpandPath(run.inFile);
  }
  run.outPath = run.outFile;
  if (run.outFile == kStandardStream) {
    run.outputWay = OutputWay::InPlace;
    return {};
  }
  if (run.outFile.empty()) return Refuse("No output name given.");
  RunOutcome outcome = RefusePattern(run.outFile);
  if (Ended(outcome)) return outcome;
  if (path::NamesDirectory(run.outFile)) {
    return Refuse("Standard input has no name for a file in " + AsKnown(run.outFile) +
                  "; name the output file.");
  }
  outcome = RefuseBrokenLink(run.outFile);
  if (Ended(outcome)) return outcome;
  run.outPath = platform::ExpandPath(run.outFile);
  int error = 0;
  platform::OpenPlace(run.place, run.outPath, error);
  if (!path::EntryExists(run.outPath)) return {};
  return TakeExistingOutput(run);
}

}  // namespace

RunOutcome ResolveTarget(RunValues& run) {
  if (run.inFile == kStandardStream || run.outFile == kStandardStream) {
    return ResolveStandardTarget(run);
  }
  RunOutcome outcome = LookUpInput(run);
  if (Ended(outcome)) return outcome;
  outcome = RefusePattern(run.outFile);
  if (Ended(outcome)) return outcome;
  if (run.outFile != "=") outcome = RefuseStream(run.outFile);
  if (Ended(outcome)) return outcome;
  run.inPath = platform::ExpandPath(run.inFile);
  // "=" writes back over the input, with no question although it exists.
  if (run.outFile == "=") {
    run.outPath = run.inPath;
  } else {
    outcome = ChooseOutput(run);
    if (Ended(outcome)) return outcome;
  }
  DecideWriteBack(run);
  return RefuseSpecialWriteBack(run);
}

RunOutcome LookUpInputName(std::string_view typed) {
  RunValues run;
  run.inFile = typed;
  return LookUpInput(run);
}

}  // namespace filter
