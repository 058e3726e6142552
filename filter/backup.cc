// Keeping the input under a backup name before the output takes its place.
#include <cerrno>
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

RunOutcome FailBackup(std::string message) {
  return {RunEnd::Failed, platform::kExitBackupFailed, std::move(message)};
}

// The candidate of that number in the input's directory: 0 is ".BAK".
std::string Candidate(const std::string& stem, int number) {
  return number == 0 ? stem + ".BAK" : stem + ".$" + text::NumText(number);
}

}  // namespace

// Every candidate takes the base name of the input itself and lies in its
// place; only a name that is taken sends the search on: any other refusal
// (no permission, a name too long) would refuse every candidate alike. The
// guard is set once the name is made: an interruption from there on takes
// it away again while the original still has its name.
RunOutcome MakeBackup(RunValues& run, const platform::TextIn& in) {
  const platform::Place& place = run.place;
  const std::string stem = path::BaseNameOf(place.leaf);
  for (int number = 0; number <= kLastNumber; ++number) {
    const std::string candidate = Candidate(stem, number);
    bool linked = true;
    int error = platform::LinkBackup(place, in, candidate, linked);
    if (error == EEXIST) continue;
    if (error == platform::kLockedElsewhere) {
      return FailBackup(platform::NameForConsole(run.inPath) + " is locked!");
    }
    if (error != 0) {
      return FailBackup("Error renaming " + platform::NameForConsole(run.inPath) + " to " +
                        platform::NameForConsole(candidate) + ": " +
                        platform::NameForConsole(platform::ErrorText(error)));
    }
    platform::GuardBackup(place, candidate, linked, run.inFound);
    run.backupPath = place.directory + candidate;
    run.backupLinked = linked;
    if (run.quiet) return {};
    screen::PutWrapped(platform::NameForConsole(run.inPath) + " renamed to " +
                       platform::NameForConsole(run.backupPath));
    platform::ConNewLine();
    return {};
  }
  return FailBackup("Error renaming " + platform::NameForConsole(run.inPath) + ": " +
                    platform::NameForConsole(Candidate(stem, 0)) + " and " +
                    platform::NameForConsole(Candidate(stem, 1)) + " to " +
                    platform::NameForConsole(Candidate(stem, kLastNumber)) + " are all taken");
}

}  // namespace filter
