#include <algorithm>

#include "platform/console.h"
#include "platform/dos.h"
#include "screen/screen.h"

namespace screen {

void ClickOut(std::string_view text, unsigned frequency, unsigned toneMillis,
              unsigned pauseMillis) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character is on the screen before its click sounds.
    platform::ConWrite(text.substr(i, 1));
    platform::ConToneOn(frequency);
    platform::ConPause(toneMillis);
    platform::ConToneOff();
    platform::ConPause(pauseMillis);
  }
}

namespace {

// A short low click and a pause: about 106 ms a character.
constexpr unsigned kClickHertz = 80;
constexpr unsigned kClickMillis = 5;
constexpr unsigned kClickPauseMillis = 101;
// Typing is for someone watching, and a long message must not become a
// wait: the first 47 characters take 5 s.
constexpr unsigned kTypingMillis = 5000;

// How many characters of a message are typed out: none where nobody
// watches, else those that go on the cursor's row, in time.
std::size_t TypedLength(std::size_t length) {
  if (platform::ConKind() == platform::ConsoleKind::Plain) return 0;
  const int columns = platform::ConScreenColumns(), column = platform::ConColumn();
  const auto firstRow = static_cast<std::size_t>(columns >= column ? columns - column + 1 : 0);
  const std::size_t inTime = kTypingMillis / (kClickMillis + kClickPauseMillis);
  return std::min({length, firstRow, inTime});
}

}  // namespace

void ReportFatal(std::string_view message) {
  // The colour in force before is not worth keeping: the program ends.
  platform::ConSetColor(kRed);
  // A log gets the message at once; on a screen its first row is typed out,
  // within a few seconds, and the rest follows at once.
  const std::size_t typed = TypedLength(message.size());
  // Keys typed while the report is typed out would stand in the message and
  // then reach the shell; they are dropped, as while a key is awaited.
  platform::ConMuteKeys(true);
  ClickOut(message.substr(0, typed), kClickHertz, kClickMillis, kClickPauseMillis);
  platform::ConWrite(message.substr(typed));
  platform::ConNormalColor();
  platform::ConNewLine();
  const std::string program = platform::SplitPath(platform::ArgText(0)).name;
  platform::ConWrite("Type ");
  PutColored(kCyan, platform::NameForConsole(program) + " ?");
  platform::ConWrite(" for HELP");
  platform::ConNewLine();
  platform::ConMuteKeys(false);
}

}  // namespace screen
