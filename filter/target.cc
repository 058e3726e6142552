// The output target and the overwrite check: the input must exist, both
// names become full paths, and an existing output file is replaced only
// after the user agrees. A refusal ends the run before anything on disk has
// changed.
#include <string>
#include <string_view>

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

// A refusal: one line in the colour in force, nothing changed, exit code 0.
[[noreturn]] void Refuse(std::string_view message) {
  screen::PutWrapped(message);
  platform::ConNewLine();
  platform::StopProgram(platform::kExitDone);
}

// "?" and "*" make a name a pattern, unless a file has exactly that name:
// a pattern can match many files and so names no single one to read or
// replace.
void RefusePattern(std::string_view typed) {
  if (typed.find_first_of("?*") == std::string_view::npos) return;
  // An entry is always the same entry as itself; a pattern has none.
  if (platform::SameEntry(typed, typed)) return;
  Refuse("File " + AsKnown(typed) + " names no single file: ? and * are wildcards.");
}

void LookUpInput(RunValues& run) {
  RefusePattern(run.inFile);
  platform::Entry entry = platform::FindEntry(run.inFile, platform::kAnyFile);
  if (platform::DosErr() != 0) Refuse("File " + AsKnown(run.inFile) + " not found.");
  run.origSize = entry.size;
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

// The name is shown as it stands now: as typed, or the name formed for a
// directory target.
void ConfirmOverwrite(std::string_view name) {
  const std::string question =
      platform::NameForConsole(name) + " already exists. Overwrite (Y/N)? <N>: ";
  screen::PutWrapped(question);
  if (!AnswerIsYes(question)) Refuse("No");
  screen::PutWrapped("Yes");
  platform::ConNewLine();
}

// A named output, or a directory that receives the output under the
// input's name and extension; an existing file is replaced only on a "Y".
void ChooseOutput(RunValues& run) {
  if (path::NamesDirectory(run.outFile)) {
    run.outFile = path::SplitPathFull(run.outFile).directory + path::NameExtOf(run.inFile);
  }
  if (path::EntryExists(run.outFile)) ConfirmOverwrite(run.outFile);
  run.outFile = platform::ExpandPath(run.outFile);
}

// Through a link or a second spelling the output can be the input itself.
// It then takes the input's own name, which the backup frees: creating the
// file under its other name would empty the input before it is read.
void DecideWriteBack(RunValues& run) {
  run.writeBack = run.inFile == run.outFile || platform::SameEntry(run.inFile, run.outFile);
  if (run.writeBack) run.outFile = run.inFile;
}

}  // namespace

void ResolveTarget(RunValues& run) {
  LookUpInput(run);
  RefusePattern(run.outFile);
  run.inFile = platform::ExpandPath(run.inFile);
  // "=" writes back over the input, with no question although it exists.
  if (run.outFile == "=") {
    run.outFile = run.inFile;
  } else {
    ChooseOutput(run);
  }
  DecideWriteBack(run);
}

}  // namespace filter
