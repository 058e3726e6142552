#include "filter/banners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/console.h"

namespace {

using platform::MemCell;
using platform::MemRowText;

constexpr char kVertical = '\xB3';
constexpr std::uint8_t kStart = 0x07;

const std::string kSignOff1 =
    "  Newer versions of Kromt are found on the Kromt project's home page,";
const std::string kSignOff2 =
    "        together with the release notes and the full sources ... :-)";

// The help text, row by row from Top + 1, as it stands without the frame.
std::vector<std::string> HelpText() {
  return {
      std::string(filter::kTitle),
      "",
      "  FORMAT:  Kromt InFile [OutFile]",
      "",
      "  Kromt.EXE will read InFile, remove all redundand PCBoard color codes, and",
      "  write it back to OutFile.",
      "",
      "  Redundand codes are those that have no effect in appearance. For example,",
      "  in '@X0FThe next color is@X0F @X03cyan' the 2nd @X0F has no effect.",
      "",
      "  If outfile is '=' or not supplied, then infile is renamed to *.BAK or",
      "  *.$1..99 and the new file is written back to infile.",
  };
}

// A row of help text between the frame's sides in columns 1 and 77.
std::string Framed(const std::string& text) {
  std::string row = text;
  row.resize(77, ' ');
  row.front() = kVertical;
  row.back() = kVertical;
  return row;
}

bool HasFrameCharacters(const std::string& row) {
  return row.find_first_of("\xDA\xC4\xBF\xB3\xC0\xD9") != std::string::npos;
}

std::string Attributes(int row, int first, int last) {
  std::string attributes;
  for (int column = first; column <= last; ++column) {
    attributes += static_cast<char>(MemCell(column, row).attribute);
  }
  return attributes;
}

TEST(Title, OpensTheRunInLightMagentaAtTheCursor) {
  // The version itself is checked against the package's by version_agrees.
  EXPECT_TRUE(filter::kTitle.starts_with("  Kromt.EXE, Ver ")) << filter::kTitle;
  EXPECT_LE(filter::kTitle.size(), 76u);  // ends inside the help frame
  platform::ConStartMemory(80, 25, 1, 3, kStart);
  platform::ConAttribute(0x1E);
  filter::ShowTitle();
  EXPECT_EQ(MemRowText(3), filter::kTitle);
  EXPECT_EQ(Attributes(3, 1, static_cast<int>(filter::kTitle.size())),
            std::string(filter::kTitle.size(), '\x1D'));
  EXPECT_EQ(platform::ConAttribute(), 0x1E);
  EXPECT_EQ(platform::ConColumn(), 1);
  EXPECT_EQ(platform::ConRow(), 4);
}

constexpr std::int64_t kTen = 10 * 60 * 60 * 1000;  // 10:00:00 on the memory clock
constexpr std::int64_t kKeyAt = kTen + 1500;        // the key comes while 10:00:01 shows

// Starts the help screen on a memory screen with "$ kromt" on the row above
// the cursor; the key comes at kKeyAt.
void ShowHelpOn(int columns, int rows, int cursorRow) {
  platform::ConStartMemory(columns, rows, 1, cursorRow, kStart);
  if (cursorRow > 1) {
    platform::ConGoto(1, cursorRow - 1);
    platform::ConWrite("$ kromt");
    platform::ConGoto(1, cursorRow);
  }
  platform::MemSetClock(kTen);
  platform::MemKeysFrom(kKeyAt);
  platform::MemPushKeys("x");
  filter::ShowHelp();
}

struct Layout {
  int columns, rows;  // of the screen
  int cursorRow;      // when the help screen starts
  int top;            // where it starts after making room
  bool framed;        // the frame fits within the PC's 25 rows
};

class HelpScreen : public testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    const Layout& layout = GetParam();
    ShowHelpOn(layout.columns, layout.rows, layout.cursorRow);
  }
};

TEST_P(HelpScreen, TextFrameAndSignOffStandWhereTheyShould) {
  const Layout& layout = GetParam();
  const int top = layout.top;
  EXPECT_EQ(platform::MemScrolls(), layout.cursorRow - layout.top);
  if (layout.cursorRow > 1) {
    EXPECT_EQ(MemRowText(top - 1), "$ kromt");  // the command line, moved up with the screen
  }
  const std::vector<std::string> text = HelpText();
  if (layout.framed) {
    const std::string edge(75, '\xC4');
    EXPECT_EQ(MemRowText(top), "\xDA" + edge + "\xBF");
    EXPECT_EQ(MemRowText(top + 13), "\xC0" + edge + "\xD9");
  } else {
    EXPECT_EQ(MemRowText(top), "");
    EXPECT_EQ(MemRowText(top + 13), "");
  }
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(top + 1 + i);
    EXPECT_EQ(MemRowText(top + 1 + i), layout.framed ? Framed(text[i]) : text[i]);
  }
  // The prompt row, wiped after the key, holds the first sign-off line.
  EXPECT_EQ(MemRowText(top + 14), kSignOff1);
  EXPECT_EQ(MemRowText(top + 15), kSignOff2);
  for (int row = top + 16; row <= layout.rows; ++row) EXPECT_EQ(MemRowText(row), "") << row;
  for (int row = 1; !layout.framed && row <= layout.rows; ++row) {
    EXPECT_FALSE(HasFrameCharacters(MemRowText(row))) << row;
  }
  EXPECT_EQ(platform::ConColumn(), 1);
  EXPECT_EQ(platform::ConRow(), top + 16);
  EXPECT_FALSE(platform::ConKeyWaiting());
}

TEST_P(HelpScreen, ColorsOfTitleExampleFrameAndSignOff) {
  const int top = GetParam().top;
  const int titleEnd = static_cast<int>(filter::kTitle.size());
  EXPECT_EQ(Attributes(top + 1, 2, titleEnd), std::string(titleEnd - 1, '\x0D'));
  EXPECT_EQ(Attributes(top + 3, 3, 33),
            std::string(7, '\x0A') + std::string(24, '\x0E'));  // FORMAT: and the call
  // '@X0F, white words, @X0F @X03, cyan, and the rest in yellow.
  EXPECT_EQ(Attributes(top + 9, 3, 69), std::string(8, '\x0E') + std::string(17, '\x0F') +
                                            std::string(9, '\x0E') + std::string(4, '\x03') +
                                            std::string(29, '\x0E'));
  EXPECT_EQ(Attributes(top + 5, 23, 28), std::string(6, '\x03'));  // InFile
  EXPECT_EQ(Attributes(top + 11, 18, 18), "\x03");                 // =
  if (GetParam().framed) {
    EXPECT_EQ(Attributes(top, 1, 77), std::string(77, '\x0E'));
    EXPECT_EQ(Attributes(top + 6, 77, 77), "\x0E");
  }
  EXPECT_EQ(Attributes(top + 14, 1, 69), std::string(69, '\x09'));
  EXPECT_EQ(Attributes(top + 15, 9, 68), std::string(56, '\x09') + std::string(4, '\x81'));
  // The prompt's blue stays in force until the program ends.
  EXPECT_EQ(platform::ConAttribute(), 0x01);
}

// While the key is awaited: the frame as it ends up, the clock in column 3
// and the prompt in column 48 of the row below it, both blue, nothing else.
TEST_P(HelpScreen, PromptAndClockWhileTheKeyIsAwaited) {
  const Layout& layout = GetParam();
  const int prompt = layout.top + 14;
  EXPECT_EQ(platform::MemRowTextAtKey(prompt),
            "  10:00:01" + std::string(37, ' ') + "Press any key when ready ...");
  for (int column = 1; column <= layout.columns; ++column) {
    const bool written = (column >= 3 && column <= 10) || (column >= 48 && column <= 76);
    EXPECT_EQ(platform::MemCellAtKey(column, prompt).attribute, written ? 0x01 : kStart) << column;
  }
  for (int row = layout.top; row < prompt; ++row) {
    EXPECT_EQ(platform::MemRowTextAtKey(row), MemRowText(row)) << row;
  }
  for (int row = prompt + 1; row <= layout.rows; ++row) {
    EXPECT_EQ(platform::MemRowTextAtKey(row), "") << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, HelpScreen,
                         testing::Values(Layout{80, 25, 1, 1, true}, Layout{80, 25, 20, 8, true},
                                         Layout{80, 25, 25, 8, true}, Layout{80, 50, 12, 12, true},
                                         Layout{80, 50, 13, 13, false},
                                         Layout{80, 50, 40, 33, false}, Layout{200, 60, 1, 1, true},
                                         Layout{200, 60, 40, 40, false},
                                         Layout{200, 60, 60, 43, false},
                                         Layout{77, 25, 3, 3, true}));

// Screens too small for the frame or the prompt's column 48: no frame, the
// text wraps between words, the prompt follows the clock on its row, the
// screen scrolls as it must. Row by row as the user sees it while the key
// is awaited and once the sign-off is written, from the top row.
struct SmallScreen {
  int columns, rows, cursorRow;
  std::vector<std::string> waiting, done;
};

const std::string kWidePrompt =
    "  10:00:01" + std::string(37, ' ') + "Press any key when ready ...";

const SmallScreen kSmallScreens[] = {
    {80,
     5,
     1,
     {"", "  If outfile is '=' or not supplied, then infile is renamed to *.BAK or",
      "  *.$1..99 and the new file is written back to infile.", "", kWidePrompt},
     {"  *.$1..99 and the new file is written back to infile.", "", kSignOff1, kSignOff2, ""}},
    {40,
     10,
     1,
     {"  no effect in appearance. For example,", "  in '@X0FThe next color is@X0F",
      "  @X03cyan' the 2nd @X0F has no effect.", "", "  If outfile is '=' or not supplied,",
      "  then infile is renamed to *.BAK or", "  *.$1..99 and the new file is written",
      "  back to infile.", "", "  10:00:01 Press any key when ready ..."},
     {"  If outfile is '=' or not supplied,", "  then infile is renamed to *.BAK or",
      "  *.$1..99 and the new file is written", "  back to infile.", "",
      "  Newer versions of Kromt are found on", "  the Kromt project's home page,",
      "        together with the release notes", "        and the full sources ... :-)", ""}},
};

TEST(HelpScreenSmall, NoFrameWordsWholeAndThePromptAfterTheClock) {
  for (const SmallScreen& screen : kSmallScreens) {
    for (int cursorRow : {1, screen.rows / 2, screen.rows}) {
      SCOPED_TRACE(std::to_string(screen.columns) + "x" + std::to_string(screen.rows) +
                   " from row " + std::to_string(cursorRow));
      ShowHelpOn(screen.columns, screen.rows, cursorRow);
      for (int row = 1; row <= screen.rows; ++row) {
        EXPECT_EQ(platform::MemRowTextAtKey(row), screen.waiting[row - 1]) << row;
        EXPECT_EQ(MemRowText(row), screen.done[row - 1]) << row;
        EXPECT_FALSE(HasFrameCharacters(platform::MemRowTextAtKey(row))) << row;
      }
      const std::string& prompt = screen.waiting.back();
      const int clockEnd = 10, promptBegin = static_cast<int>(prompt.find("Press")) + 1;
      // The clock and the prompt are blue; the blanks around them are as the
      // row scrolled in.
      for (int column = 1; column <= screen.columns; ++column) {
        if ((column >= 3 && column <= clockEnd) ||
            (column >= promptBegin && column < promptBegin + 28)) {
          EXPECT_EQ(platform::MemCellAtKey(column, screen.rows).attribute, 0x01) << column;
        }
      }
      EXPECT_EQ(platform::ConRow(), screen.rows);
      EXPECT_EQ(platform::ConColumn(), 1);
    }
  }
}

TEST(HelpScreenKeys, AFunctionKeyEndsTheWaitAndLeavesNothingBehind) {
  platform::ConStartMemory(80, 25, 1, 2, kStart);
  platform::MemPushKeys(std::string("\0D", 2));  // F10
  filter::ShowHelp();
  EXPECT_FALSE(platform::ConKeyWaiting());
  EXPECT_EQ(MemRowText(16), kSignOff1);
}

TEST(HelpScreenKeys, EndedInputEndsTheWait) {
  platform::ConStartMemory(80, 25, 1, 2, kStart);
  platform::MemEndKeys();
  filter::ShowHelp();
  EXPECT_EQ(MemRowText(17), kSignOff2);
}

TEST(ShowUsage, EndsInTheStartAttribute) {
  platform::ConStartMemory(80, 25, 1, 1, 0x1E);
  platform::MemPushKeys("q");
  filter::ShowUsage();
  EXPECT_EQ(platform::ConAttribute(), platform::ConStartAttribute());
}

}  // namespace
