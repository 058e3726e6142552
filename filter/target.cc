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
  if (!platform::HasWildcard(typed)) return;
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

// A link to nothing would have the output created wherever it points.
void RefuseBrokenLink(std::string_view name) {
  if (!platform::NamesBrokenLink(name)) return;
  Refuse("File " + AsKnown(name) +
         " is a link to a file that does not exist; not written through it.");
}

// A named output, or a directory that receives the output under the
// input's name and extension; an existing file is replaced only on a "Y".
// The name is resolved before it is looked up, so that the lookup, the
// question and the open all concern the file the host would open.
void ChooseOutput(RunValues& run) {
  if (path::NamesDirectory(run.outFile)) {
    run.outFile = path::SplitPathFull(run.outFile).directory + path::NameExtOf(run.inFile);
  }
  RefuseBrokenLink(run.outFile);
  const std::string shown = run.outFile;
  run.outFile = platform::ExpandPath(run.outFile);
  if (!path::EntryExists(run.outFile)) return;
  run.outAsked = platform::IdentityOf(run.outFile);
  run.outputWay = OutputWay::AskedFile;
  ConfirmOverwrite(shown);
}

// Both names resolved, the same name is the input itself: it is written
// back after a backup. Another name of the same file is a hard link: the
// output replaces that name alone and the input stays as it is; creating
// the file in place would empty the input before it is read.
void DecideWriteBack(RunValues& run) {
  run.writeBack = run.inFile == run.outFile;
  if (run.writeBack) {
    run.outputWay = OutputWay::NewFile;
  } else if (platform::SameEntry(run.inFile, run.outFile)) {
    run.outputWay = OutputWay::LinkOfInput;
  }
}

// Writing back renames the input and puts a file in its place: a FIFO or a
// device would become a plain file and leave the reader of the old one.
void RefuseSpecialWriteBack(const RunValues& run) {
  if (!run.writeBack) return;
  if (!platform::NamesSpecialFile(run.inFile)) return;
  Refuse("File " + platform::NameForConsole(run.inFile) +
         " is not a regular file and cannot be written back; name a second file for the output.");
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
  RefuseSpecialWriteBack(run);
}

}  // namespace filter
