// Keeping the input under a backup name before the output takes its place.
#include <string>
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

// ".BAK" first, then ".$1" up to ".$98"; the name with 99 is never tried.
constexpr int kLastNumber = 98;

// Renames the input to the candidate, the guard set first: should the run be
// cut short right after the rename, the input goes back under its name. A
// refused rename changes nothing, and the guard's no-replace rename back
// then fails harmlessly on the input's name, which still exists.
int TryCandidate(const RunValues& run, const std::string& candidate, int& hostError) {
  platform::GuardBackup(candidate, run.outFile);
  return platform::RenameEntry(run.outFile, candidate, &hostError);
}

RunOutcome FailBackup(std::string message) {
  platform::ReleaseGuards();
  return {RunEnd::Failed, platform::kExitBackupFailed, std::move(message)};
}

}  // namespace

RunOutcome MakeBackup(RunValues& run) {
  // Every candidate takes the directory and base name of the input itself
  // (still lying under outFile), so that a candidate taken by a directory
  // cannot lead the next one astray.
  const std::string stem = path::DirOf(run.outFile) + path::BaseNameOf(run.outFile);
  run.inFile = stem + ".BAK";
  int hostError = 0;
  int code = TryCandidate(run, run.inFile, hostError);
  int counter = 1;
  // Only a name that is taken sends the search on: any other refusal (no
  // permission, a name too long) would refuse every candidate alike.
  while (code == platform::kFileExists) {
    if (counter > kLastNumber) {
      return FailBackup("Error renaming " + platform::NameForConsole(run.inFile));
    }
    run.inFile = stem + ".$" + text::NumText(counter);
    ++counter;
    code = TryCandidate(run, run.inFile, hostError);
  }
  if (code == platform::kRenameLocked) {
    return FailBackup(platform::NameForConsole(run.outFile) + " is locked!");
  }
  if (code != 0) {
    return FailBackup("Error renaming " + platform::NameForConsole(run.inFile) + ": " +
                      platform::NameForConsole(platform::ErrorText(hostError)));
  }
  screen::PutWrapped(platform::NameForConsole(run.outFile) + " renamed to " +
                     platform::NameForConsole(run.inFile));
  platform::ConNewLine();
  return {};
}

}  // namespace filter
