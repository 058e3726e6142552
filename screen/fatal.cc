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

}  // namespace

void ReportFatal(std::string_view message) {
  // The colour in force before is not worth keeping: the program ends.
  platform::ConSetColor(kRed);
  ClickOut(message, kClickHertz, kClickMillis, kClickPauseMillis);
  platform::ConNormalColor();
  platform::ConNewLine();
  const std::string program = platform::SplitPath(platform::ArgText(0)).name;
  platform::ConWrite("Type ");
  PutColored(kCyan, platform::NameForConsole(program) + " ?");
  platform::ConWrite(" for HELP");
  platform::ConNewLine();
}

void StopWithError(std::string_view message, int exitCode) {
  ReportFatal(message);
  platform::StopProgram(exitCode);
}

}  // namespace screen
