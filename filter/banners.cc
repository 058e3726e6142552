#include "filter/banners.h"

#include <algorithm>
#include <initializer_list>

#include "filter/filter.h"
#include "platform/console.h"
#include "screen/screen.h"

namespace filter {

// KROMT_VERSION comes from the build: the project's major and minor version.
const std::string_view kTitle =
    "  Kromt.EXE, Ver " KROMT_VERSION ", free software by the Kromt project";

namespace {

using screen::kBlinkingBlue;
using screen::kBlue;
using screen::kCyan;
using screen::kLightBlue;
using screen::kLightGreen;
using screen::kLightMagenta;
using screen::kWhite;
using screen::kYellow;

// The help text and its frame are yellow; the rest of the screen is framed
// in 77 columns and reaches 17 rows below the cursor.
constexpr int kFrameRight = 77;
constexpr int kHelpRows = 17;
constexpr int kFrameRows = 13;

// One row of help text in the yellow in force: other colours are put back
// to yellow after their piece. On a narrow screen it wraps between words.
void HelpRow(std::initializer_list<screen::Piece> pieces) {
  screen::PutWrapped(pieces);
  platform::ConNewLine();
}

void HelpText() {
  ShowTitle();
  HelpRow({});
  HelpRow({{kLightGreen, "  FORMAT:"}, {kYellow, "  Kromt InFile [OutFile]"}});
  HelpRow({});
  HelpRow({{kYellow, "  Kromt.EXE will read "},
           {kCyan, "InFile"},
           {kYellow, ", remove all redundand PCBoard color codes, and"}});
  HelpRow({{kYellow, "  write it back to "}, {kCyan, "OutFile"}, {kYellow, "."}});
  HelpRow({});
  HelpRow(
      {{kYellow, "  Redundand codes are those that have no effect in appearance. For example,"}});
  // The words after the codes show the colours the codes stand for.
  HelpRow({{kYellow, "  in '@X0F"},
           {kWhite, "The next color is"},
           {kYellow, "@X0F @X03"},
           {kCyan, "cyan"},
           {kYellow, "' the 2nd @X0F has no effect."}});
  HelpRow({});
  HelpRow({{kYellow, "  If outfile is '"},
           {kCyan, "="},
           {kYellow, "' or not supplied, then infile is renamed to *.BAK or"}});
  HelpRow({{kYellow, "  *.$1..99 and the new file is written back to infile."}});
}

}  // namespace

void ShowTitle() {
  screen::PutWrapped({{kLightMagenta, kTitle}});
  platform::ConNewLine();
}

void ShowSignOff() {
  screen::PutWrapped(
      {{kLightBlue, "  Newer versions of Kromt are found on the Kromt project's home page,"}});
  platform::ConNewLine();
  // From column 9 by blanks, not by a move to a row: the sign-off closes
  // every run, and a run that writes only lines never needs to know which
  // row of the screen its cursor is on.
  platform::ConWrite("        ");
  screen::PutWrapped({{kLightBlue, "together with the release notes and the full sources ..."},
                      {kBlinkingBlue, " :-)"}});
  platform::ConNewLine();
}

void ShowHelp(HelpEnd end) {
  // Room first, so that nothing scrolls while the screen is written and the
  // frame stays around the text; a screen of fewer rows scrolls as little
  // as it can.
  const int rows = platform::ConScreenRows();
  screen::MakeRoom(std::min(kHelpRows, rows - 1));
  const int top = platform::ConRow();
  platform::ConNewLine();
  platform::ConSetColor(kYellow);
  HelpText();
  // The frame only where it stays whole above the prompt row: elsewhere the
  // text stands without it.
  if (top + kFrameRows < rows) screen::FrameBox(1, top, kFrameRight, top + kFrameRows);
  platform::ConNewLine();
  if (end == HelpEnd::KeyWait) {
    platform::ConSetColor(kBlue);
    screen::AwaitKey();
  } else {
    HelpRow({{kLightGreen, "  Standard input is no terminal: to clean what it brings, type"},
             {kCyan, " kromt - OutFile"},
             {kLightGreen, " (or"},
             {kCyan, " kromt - -"},
             {kLightGreen, " to write standard output)."}});
  }
  ShowSignOff();
}

void ShowUsage(HelpEnd end) {
  ShowHelp(end);
  platform::ConNormalColor();
}

}  // namespace filter
