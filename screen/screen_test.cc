/*
 * Runs the screen functions on a console kept in memory and checks what they leave behind:
 * characters, attributes, cursor, scrolls, tones and the time that passed. A test starts the
 * console with a size and a cursor, sets the clock and the keys where it needs them, makes its
 * calls and reads the result back. Pauses move the memory's clock, so times can be compared to the
 * millisecond. The second last drawn outlives a test inside the screen code, so the clock's tests
 * call ForgetClock first. The last test uses the real console instead, in a process of its own.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"

namespace {

using platform::MemCell;
using platform::MemCellAtKey;
using platform::MemRowText;
using platform::MemRowTextAtKey;

// These may be negative as plain char, so a comparison with a cell's character casts them to
// uint8_t first: '\xB3' is -77 where char is signed, but 179 in the cell.
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9',
               kHorizontal = '\xC4', kVertical = '\xB3';

// Milliseconds since midnight, as the memory's clock counts them: 9:05:07 gives ((9 * 60 + 5) * 60
// + 7) * 1000 = 32707000. The sum is made in int, which is wide enough for a day's last
// millisecond, 86399999.
std::int64_t Millis(int hour, int minute, int second, int millis = 0) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + millis;
}

// The characters of columns first..last of a row.
std::string RowSpan(int row, int first, int last) {
  // Blanks are kept at both ends, so the result has one character for each column and an index in
  // it is the column less `first`. MemRowText leaves out the blanks at a row's end.
  std::string cells;
  for (int column = first; column <= last; ++column) {
    cells += static_cast<char>(MemCell(column, row).character);
  }
  return cells;
}

// A snapshot of the text alone, for comparing a screen before and after a call; a cell whose
// attribute alone changed goes unnoticed. A blank row comes out as an empty string.
std::vector<std::string> AllRows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= platform::ConScreenRows(); ++row) rows.push_back(MemRowText(row));
  return rows;
}

void ExpectCursorAt(int column, int row) {
  EXPECT_EQ(platform::ConColumn(), column);
  EXPECT_EQ(platform::ConRow(), row);
}

// --- colored text ------------------------------------------------------------

TEST(PutColored, WritesInTheColorAndRestoresTheAttribute) {
  struct Case {
    std::uint8_t before;  // the attribute in force
    int color;
    std::uint8_t written;
  };
  // The background comes from the attribute in force, the low four bits from the colour, and the
  // blink bit is set only for a colour above 15. So 129, which is 0x81, over 0x1E gives 0x80 +
  // 0x10 + 0x01 = 0x91.
  const Case cases[] = {
      {0x1E, 129, 0x91},  // blinking blue on the blue background in force
      {0x9E, 14, 0x1E},   // a colour up to 15 clears the blink bit
      {0x47, 15, 0x4F},
      {0x07, 3, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " colour " + std::to_string(c.color));
    platform::ConStartMemory(80, 25);
    platform::ConAttribute(c.before);
    screen::PutColored(c.color, "Hi");
    EXPECT_EQ(MemRowText(1), "Hi");
    EXPECT_EQ(MemCell(1, 1).attribute, c.written);
    EXPECT_EQ(MemCell(2, 1).attribute, c.written);
    // The row with 0x9E needs the whole attribute put back: colour 14 cleared its blink bit, and
    // setting a colour from 0 to 15 again would not bring it back.
    EXPECT_EQ(platform::ConAttribute(), c.before);
    ExpectCursorAt(3, 1);
  }
}

TEST(PutColored, EmptyTextChangesNothing) {
  platform::ConStartMemory(80, 25, 10, 4);
  platform::ConAttribute(0x9E);
  // The colour is set and put back even when there is nothing to write, so a blinking blue left in
  // force would show in the attribute.
  screen::PutColored(129, "");
  EXPECT_EQ(platform::ConAttribute(), 0x9E);
  EXPECT_EQ(MemRowText(4), "");
  ExpectCursorAt(10, 4);
}

TEST(PutColoredLine, TheRowThatScrollsInTakesTheCallersAttribute) {
  platform::ConStartMemory(80, 25, 1, 25);
  platform::ConAttribute(0x1E);
  // The cursor is on the bottom row, so the line end scrolls. PutColored has put 0x1E back by
  // then, and the new row 25 is blank in it; with the line end inside the red text it would be
  // 0x14, like the X.
  screen::PutColoredLine(4, "X");
  EXPECT_EQ(platform::MemScrolls(), 1);
  EXPECT_EQ(MemRowText(24), "X");
  EXPECT_EQ(MemCell(1, 24).attribute, 0x14);
  EXPECT_EQ(MemCell(1, 25).attribute, 0x1E);
  EXPECT_EQ(MemCell(80, 25).attribute, 0x1E);
  EXPECT_EQ(platform::ConAttribute(), 0x1E);
  ExpectCursorAt(1, 25);
}

// --- MakeRoom ----------------------------------------------------------------

TEST(MakeRoom, ScrollsOnlyWhatIsMissingAndReturnsToTheText) {
  struct Case {
    int row, rows;  // cursor row, rows wanted
    int expectedRow;
    std::int64_t expectedScrolls;
  };
  // The scrolls are what row + rows exceeds 25 by. From row 20 with 17 rows that is 37 - 25 = 12,
  // and the cursor follows its text up to row 20 - 12 = 8. Row 8 just fits, and row 9 is the first
  // that scrolls.
  const Case cases[] = {
      {5, 17, 5, 0},   {8, 17, 8, 0},  {9, 17, 8, 1}, {20, 17, 8, 12},
      {25, 17, 8, 17}, {12, 0, 12, 0}, {1, 24, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " rows " + std::to_string(c.rows));
    platform::ConStartMemory(80, 25, 1, c.row);
    platform::ConWrite("under the cursor");
    // MakeRoom goes down by line ends, which leave the cursor in column 1; a column other than 1
    // shows that it is put back too.
    platform::ConGoto(7, c.row);
    screen::MakeRoom(c.rows);
    EXPECT_EQ(platform::MemScrolls(), c.expectedScrolls);
    ExpectCursorAt(7, c.expectedRow);
    EXPECT_EQ(MemRowText(c.expectedRow), "under the cursor");
  }
}

TEST(MakeRoom, RowsAlreadyOnTheScreenAreNotCleared) {
  // Row 10 lies among the rows 6 to 22 that MakeRoom passes over, and line ends on the way down
  // must not erase it.
  platform::ConStartMemory(80, 25, 1, 10);
  platform::ConWrite("keep me");
  platform::ConGoto(1, 5);
  screen::MakeRoom(17);
  EXPECT_EQ(MemRowText(10), "keep me");
  ExpectCursorAt(1, 5);
}

TEST(MakeRoom, MoreRowsThanTheScreenLeavesTheCursorOnTheBottomRow) {
  struct Case {
    int row, rows;
  };
  // From row 1, 24 line ends reach row 25 and the 25th scrolls, so MakeRoom aims for row 1 - 1 =
  // 0, which is off the screen. The cursor then stays where the last line end left it, in column 1
  // and not in column 5, where it started.
  const Case cases[] = {{1, 25}, {10, 30}, {25, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " rows " + std::to_string(c.rows));
    platform::ConStartMemory(80, 25, 5, c.row);
    screen::MakeRoom(c.rows);
    ExpectCursorAt(1, 25);
  }
}

// --- FrameBox ----------------------------------------------------------------

TEST(FrameBox, DrawsTheEdgesAroundWhatIsInside) {
  platform::ConStartMemory(80, 25, 1, 1, 0x07);
  platform::ConGoto(3, 10);
  platform::ConWrite("inside");
  platform::ConGoto(40, 22);
  // The attribute changes after the text inside is written, so that the frame's cells can be told
  // from it: the frame takes the attribute in force at the call.
  platform::ConAttribute(0x0E);
  screen::FrameBox(1, 5, 77, 18);

  // The frame spans 77 columns, 1 to 77, and its two corners leave 75 for the line.
  const std::string edge(75, kHorizontal);
  EXPECT_EQ(MemRowText(5), kTopLeft + edge + kTopRight);
  EXPECT_EQ(MemRowText(18), kBottomLeft + edge + kBottomRight);
  for (int row = 6; row <= 17; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(MemCell(1, row).character, static_cast<std::uint8_t>(kVertical));
    EXPECT_EQ(MemCell(77, row).character, static_cast<std::uint8_t>(kVertical));
    EXPECT_EQ(MemCell(77, row).attribute, 0x0E);
    // The span starts at column 2, so the text from column 3 is found at index 1. On the other
    // rows npos says that the frame left its inside blank.
    EXPECT_EQ(RowSpan(row, 2, 76).find_first_not_of(' '), row == 10 ? 1u : std::string::npos);
    EXPECT_EQ(RowSpan(row, 78, 80), "   ");
  }
  EXPECT_EQ(MemCell(1, 5).attribute, 0x0E);
  EXPECT_EQ(MemCell(77, 18).attribute, 0x0E);
  EXPECT_EQ(RowSpan(10, 3, 8), "inside");
  EXPECT_EQ(MemRowText(4), "");
  EXPECT_EQ(MemRowText(19), "");
  EXPECT_EQ(platform::MemScrolls(), 0);
  ExpectCursorAt(40, 22);
}

TEST(FrameBox, NarrowestFrames) {
  platform::ConStartMemory(80, 25);
  // Two columns leave room for the corners alone: the edge is 11 - 10 + 1 = 2 characters long, and
  // both are replaced by corners.
  screen::FrameBox(10, 2, 11, 5);
  // The outer parentheses keep the macro from taking the comma between the braces as the start of
  // another argument.
  EXPECT_EQ(RowSpan(2, 10, 11), (std::string{kTopLeft, kTopRight}));
  EXPECT_EQ(RowSpan(3, 10, 11), (std::string{kVertical, kVertical}));
  EXPECT_EQ(RowSpan(5, 10, 11), (std::string{kBottomLeft, kBottomRight}));

  // Two rows have no side pieces, since the loop over the rows between 8 and 9 does not run.
  screen::FrameBox(20, 8, 24, 9);
  EXPECT_EQ(MemRowText(8),
            std::string(19, ' ') + kTopLeft + std::string(3, kHorizontal) + kTopRight);
  EXPECT_EQ(MemRowText(9),
            std::string(19, ' ') + kBottomLeft + std::string(3, kHorizontal) + kBottomRight);
  ExpectCursorAt(1, 1);
}

TEST(FrameBox, ReachesTheLastColumnAndRow25) {
  // The screen has 50 rows, so what bounds the frame at row 25 is the limit of FrameBox itself.
  // Its corner in column 80 does not upset the next piece, because each piece is placed with a
  // ConGoto of its own.
  platform::ConStartMemory(80, 50, 4, 30);
  screen::FrameBox(1, 20, 80, 25);
  EXPECT_EQ(MemCell(80, 20).character, static_cast<std::uint8_t>(kTopRight));
  EXPECT_EQ(MemCell(80, 25).character, static_cast<std::uint8_t>(kBottomRight));
  EXPECT_EQ(platform::MemScrolls(), 0);
  ExpectCursorAt(4, 30);
}

TEST(FrameBox, RefusesFramesOffThePcScreen) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {1, 10, 77, 26},  // below row 25, also on a 50-row screen
      {1, 1, 81, 10},   // one column beyond the screen
      {0, 1, 77, 10},  {1, 0, 77, 10}, {5, 1, 5, 10}, {1, 5, 77, 5},  // no width, no height
      {9, 1, 5, 10},   {1, 9, 77, 5},                                 // corners swapped
      {-3, -3, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " " + std::to_string(c.x2) +
                 "," + std::to_string(c.y2));
    // With 50 rows the screen has room for row 26, so the first case is refused for the limit of
    // 25 and not for the screen's size.
    platform::ConStartMemory(80, 50, 12, 30);
    // The whole screen is compared, because a frame drawn in part could leave pieces anywhere and
    // not just at its corners.
    const std::vector<std::string> before = AllRows();
    screen::FrameBox(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(AllRows(), before);
    ExpectCursorAt(12, 30);
  }
}

// Below the screen's last row the frame would come out in pieces.
TEST(FrameBox, RefusesFramesBelowAScreenOfFewRows) {
  platform::ConStartMemory(80, 5, 1, 5);
  screen::FrameBox(1, 5, 77, 18);
  // One row too many is refused like thirteen too many; the frame below that ends on row 5, the
  // screen's last, is drawn.
  screen::FrameBox(1, 1, 77, 6);
  EXPECT_EQ(AllRows(), std::vector<std::string>(5, ""));
  ExpectCursorAt(1, 5);
  screen::FrameBox(1, 1, 77, 5);
  EXPECT_EQ(MemCell(77, 5).character, static_cast<std::uint8_t>(kBottomRight));
}

// --- WipeLine ----------------------------------------------------------------

TEST(WipeLine, BlanksTheWholeRowInTheCurrentAttribute) {
  platform::ConStartMemory(80, 25, 1, 7);
  platform::ConWrite("Press any key when ready ... ");
  platform::ConWrite("\r\nnext row");
  // The cursor stands in the middle of the text: clearing from there to the row's end would leave
  // columns 1 to 14, so WipeLine has to go back to column 1 first.
  platform::ConGoto(15, 7);
  platform::ConAttribute(0x01);
  screen::WipeLine();
  EXPECT_EQ(MemRowText(7), "");
  EXPECT_EQ(MemCell(1, 7).attribute, 0x01);
  EXPECT_EQ(MemCell(80, 7).attribute, 0x01);
  EXPECT_EQ(MemRowText(8), "next row");
  ExpectCursorAt(1, 7);
}

// --- the fatal error report --------------------------------------------------

class FatalReport : public testing::Test {
 protected:
  // The clock starts at a known time so that the tones' times can be worked out from it, and the
  // program's path is set because the hint line takes its name from argument 0.
  void SetUp() override {
    platform::ConStartMemory(80, 25, 1, 3, kStart);
    platform::MemSetClock(Millis(10, 0, 0));
    Program("/opt/util/KROMT.EXE");
  }
  static void Program(const char* path) {
    const char* argv[] = {path, "news.pcb"};
    platform::ArgCapture(2, argv);
  }
  static constexpr std::uint8_t kStart = 0x1E;  // yellow on blue
};

TEST_F(FatalReport, ClickOutTypesEachCharacterWithOneClick) {
  screen::ClickOut("ab", 440, 20, 30);
  EXPECT_EQ(MemRowText(3), "ab");
  const std::vector<platform::Tone>& tones = platform::MemTones();
  // The loop below indexes `expected`, which has four entries, with the count of the tones, so a
  // wrong count has to end the test here.
  ASSERT_EQ(tones.size(), 4u);
  const std::int64_t start = Millis(10, 0, 0);
  // A frequency of 0 is the tone going off. Each character takes 20 ms of tone and 30 ms of
  // silence, so the second begins at 50 and the call ends at 100, its last pause included.
  const std::int64_t expected[][2] = {
      {440, start}, {0, start + 20}, {440, start + 50}, {0, start + 70}};
  for (std::size_t i = 0; i < tones.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tones[i].frequency, expected[i][0]);
    EXPECT_EQ(tones[i].atMillis, expected[i][1]);
  }
  EXPECT_EQ(platform::MemClock(), start + 100);
}

TEST_F(FatalReport, MessageInRedThenHintInTheStartAttribute) {
  // ReportFatal does not put this colour back: the hint and what follows must be in the start
  // attribute, so light green left in force would show in the cells marked S.
  platform::ConSetColor(10);  // another colour in force before the report
  screen::ReportFatal("NEWS.PCB is locked!");
  EXPECT_EQ(MemRowText(3), "NEWS.PCB is locked!");
  for (int column = 1; column <= 19; ++column) {
    EXPECT_EQ(MemCell(column, 3).attribute, 0x14) << column;  // red on the background in force
  }
  EXPECT_EQ(MemRowText(4), "Type KROMT ? for HELP");
  // One letter stands for each cell of the hint: 5 for "Type ", 7 for the name with its " ?", and
  // 9 for " for HELP", 21 in all. Cyan on the start background is 0x13.
  const std::string colors = "SSSSSCCCCCCCSSSSSSSSS";  // S start attribute, C cyan
  for (std::size_t i = 0; i < colors.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(MemCell(static_cast<int>(i) + 1, 4).attribute, colors[i] == 'S' ? kStart : 0x13);
  }
  EXPECT_EQ(platform::ConAttribute(), kStart);
  ExpectCursorAt(1, 5);
}

// Keys typed while the message is typed out are not kept: none is left for
// whoever reads keys next.
TEST_F(FatalReport, KeysTypedMeanwhileAreDropped) {
  // The report takes 19 * 106 = 2014 ms, so keys that come 300 ms after its start fall in the time
  // in which they are muted. They must neither stand in the message's row nor wait after it.
  platform::MemPushKeys("yy");
  platform::MemKeysFrom(Millis(10, 0, 0) + 300);  // during the fourth character
  screen::ReportFatal("NEWS.PCB is locked!");
  EXPECT_EQ(MemRowText(3), "NEWS.PCB is locked!");
  EXPECT_FALSE(platform::ConKeyWaiting());
}

TEST_F(FatalReport, EveryCharacterClicksAt80HertzAndTakes106Millis) {
  // 29 characters are fewer than the 47 that fit in 5 s and fit on the row, so the whole message
  // is typed out and each character has its click.
  const std::string message = "Error renaming NEWS.$98 now!!";  // 29 characters
  screen::ReportFatal(message);
  const std::vector<platform::Tone>& tones = platform::MemTones();
  ASSERT_EQ(tones.size(), 2 * message.size());
  const std::int64_t start = Millis(10, 0, 0);
  for (std::size_t i = 0; i < message.size(); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t at = start + 106 * static_cast<std::int64_t>(i);
    EXPECT_EQ(tones[2 * i].frequency, 80u);
    EXPECT_EQ(tones[2 * i].atMillis, at);
    EXPECT_EQ(tones[2 * i + 1].frequency, 0u);
    EXPECT_EQ(tones[2 * i + 1].atMillis, at + 5);
  }
  // The clock has moved by the clicks and pauses alone, 29 * 106 = 3074 ms; the hint line adds no
  // time.
  EXPECT_EQ(platform::MemClock(), start + 106 * static_cast<std::int64_t>(message.size()));
}

// A long message is no wait: the cursor's row is typed out, at most 5 s of
// it, and the rest is there at once.
TEST_F(FatalReport, OnlyTheFirstRowIsTypedAndForAtMostFiveSeconds) {
  struct Case {
    int columns, column;
    std::size_t length, typed;
  };
  // The typed part is the least of the message's length, the columns left on the row, and 5000 /
  // 106 = 47. From column 61 of 80 there are 80 - 61 + 1 = 20 left; on the row of 200 columns the
  // time decides.
  const Case cases[] = {
      {80, 1, 29, 29},  {80, 1, 47, 47}, {80, 1, 48, 47}, {80, 1, 1000, 47},
      {80, 61, 30, 20}, {40, 1, 45, 40}, {40, 40, 3, 1},  {200, 1, 300, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns from " + std::to_string(c.column) + ", " +
                 std::to_string(c.length) + " characters");
    platform::ConStartMemory(c.columns, 25, c.column, 1, kStart);
    platform::MemSetClock(Millis(10, 0, 0));
    std::string message;
    // Letters that go round the alphabet make a character lost or written twice, where the typed
    // part meets the rest, show up in the comparison.
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
    screen::ReportFatal(message);
    EXPECT_EQ(platform::MemTones().size(), 2 * c.typed);
    EXPECT_EQ(platform::MemClock(), Millis(10, 0, 0) + 106 * static_cast<std::int64_t>(c.typed));
    // Every character is on the screen, in red, however it was written.
    std::string shown;
    // The message is read back as it wrapped: from the starting column on row 1, from column 1 on
    // the rows after it, and no further than its length, so that the hint is not read with it.
    for (int row = 1; shown.size() < c.length && row <= 25; ++row) {
      for (int column = row == 1 ? c.column : 1; column <= c.columns && shown.size() < c.length;
           ++column) {
        shown += static_cast<char>(MemCell(column, row).character);
        EXPECT_EQ(MemCell(column, row).attribute, 0x14);
      }
    }
    EXPECT_EQ(shown, message);
    // The message takes from 1 to 13 rows here, so the hint is found from the cursor, which the
    // last line end leaves on the row below it.
    EXPECT_EQ(MemRowText(platform::ConRow() - 1), "Type KROMT ? for HELP");
  }
}

TEST_F(FatalReport, EmptyMessageClicksNotButStillHints) {
  // No character is typed, so no time passes, but the line end after the message is still written:
  // its row stays blank and the hint goes to the next.
  screen::ReportFatal("");
  EXPECT_TRUE(platform::MemTones().empty());
  EXPECT_EQ(platform::MemClock(), Millis(10, 0, 0));
  EXPECT_EQ(MemRowText(3), "");
  EXPECT_EQ(MemRowText(4), "Type KROMT ? for HELP");
}

TEST_F(FatalReport, ProgramNameWithoutDirectoryOrExtension) {
  struct Case {
    const char* path;
    const char* hint;
  };
  const Case cases[] = {
      {"/usr/local/bin/kromt", "Type kromt ? for HELP"},
      {"kromt", "Type kromt ? for HELP"},
      {"./build/kromt.bin", "Type kromt ? for HELP"},
      {"", "Type  ? for HELP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::ConStartMemory(80, 25, 1, 1, kStart);
    Program(c.path);
    screen::ReportFatal("x");
    EXPECT_EQ(MemRowText(2), c.hint);
    // Column 6 is the first after "Type ", where the cyan text begins.
    EXPECT_EQ(MemCell(6, 2).attribute, 0x13);  // the name or, without one, " ?"
  }
}

// --- the clock and the key wait ---------------------------------------------

class KeyWait : public testing::Test {
 protected:
  void SetUp() override {
    platform::ConStartMemory(80, 25, 1, kRow);
    screen::ForgetClock();
  }
  static constexpr int kRow = 15;
};

TEST_F(KeyWait, ClockShowsHourWithoutAndMinutesAndSecondsWithLeadingZero) {
  struct Case {
    std::int64_t millis;
    const char* clock;
  };
  // The times 14:30:00 and 0:00:00 follow each other with the same second, and TickClock compares
  // nothing but the second. Without the ForgetClock in the loop the midnight clock would not be
  // drawn.
  const Case cases[] = {
      {Millis(9, 5, 7), "9:05:07"},     {Millis(14, 30, 0, 999), "14:30:00"},
      {Millis(0, 0, 0), "0:00:00"},     {Millis(23, 59, 59, 990), "23:59:59"},
      {Millis(10, 10, 10), "10:10:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    platform::ConStartMemory(80, 25, 60, kRow);
    screen::ForgetClock();
    platform::MemSetClock(c.millis);
    screen::TickClock(3, kRow);
    EXPECT_EQ(MemRowText(kRow), "  " + std::string(c.clock));
    ExpectCursorAt(60, kRow);
  }
}

TEST_F(KeyWait, ClockIsRedrawnOnlyWhenTheSecondChanges) {
  platform::MemSetClock(Millis(9, 5, 7));
  screen::TickClock(3, kRow);
  EXPECT_EQ(MemRowText(kRow), "  9:05:07");
  // Mark the clock's cells: a redraw would cover the marks.
  platform::ConGoto(3, kRow);
  platform::ConWrite("########");
  platform::ConGoto(1, kRow);
  for (int millis : {1, 500, 999}) {
    // Whole seconds are compared, so each time from 9:05:07.001 to 9:05:07.999 counts as the
    // second already drawn.
    platform::MemSetClock(Millis(9, 5, 7, millis));
    screen::TickClock(3, kRow);
    EXPECT_EQ(MemRowText(kRow), "  ########") << millis;
  }
  platform::MemSetClock(Millis(9, 5, 8));
  screen::TickClock(3, kRow);
  // The clock is written over what stood there; nothing is cleared first.
  EXPECT_EQ(MemRowText(kRow), "  9:05:08#");
  ExpectCursorAt(1, kRow);
}

TEST_F(KeyWait, AKeyAlreadyWaitingEndsTheWaitWithoutAClock) {
  platform::MemSetClock(Millis(9, 5, 7));
  screen::TickClock(3, kRow);  // this second counts as drawn, until the wait starts afresh
  platform::ConWrite("something on the row");
  platform::ConAttribute(0x01);
  platform::MemPushKeys("x");
  // The key is there before the loop's first look, so its body, which draws the clock, does not
  // run: the prompt is shown, the key read and the row wiped. The prompt fits from column 48,
  // hence no scroll.
  screen::AwaitKey();
  EXPECT_FALSE(platform::ConKeyWaiting());
  EXPECT_EQ(MemRowText(kRow), "");
  EXPECT_EQ(MemCell(48, kRow).attribute, 0x01);
  ExpectCursorAt(1, kRow);
  EXPECT_EQ(platform::MemScrolls(), 0);
  // The wait forgot the clock and drew none: this second is drawn again.
  screen::TickClock(3, kRow);
  EXPECT_EQ(MemRowText(kRow), "  9:05:07");
}

TEST_F(KeyWait, ConsumesExactlyOneKey) {
  struct Case {
    std::string keys;
    bool leftWaiting;
    int next;
  };
  // The strings with a 0 in them need their length given, or they would end at it. After a 0
  // AwaitKey reads once more, so Up takes both 0 and H and leaves the z. `next` counts only where
  // a key is left.
  const Case cases[] = {
      {std::string("\0;", 2), false, 0},    // F1: 0 and its scan code
      {std::string("\0Hz", 3), true, 'z'},  // Up, then another key
      {"\r", false, 0},
      {"ab", true, 'b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.size());
    platform::ConStartMemory(80, 25, 1, kRow);
    platform::MemPushKeys(c.keys);
    screen::AwaitKey();
    EXPECT_EQ(platform::ConKeyWaiting(), c.leftWaiting);
    if (c.leftWaiting) {
      EXPECT_EQ(platform::ConReadKey(), c.next);
    }
    ExpectCursorAt(1, kRow);
  }
}

TEST_F(KeyWait, EndedInputEndsTheWaitAtOnce) {
  // The loop in AwaitKey ends only when a key is reported waiting, so ended input has to count as
  // one. Reading it does not use it up: the read after the wait gives the end again.
  platform::MemEndKeys();
  screen::AwaitKey();
  ExpectCursorAt(1, kRow);
  EXPECT_EQ(platform::ConReadKey(), platform::kEndOfInput);
}

// The screen changes under the wait: the prompt row is drawn again with the
// clock for the new size in its place (the rows above kept), or after a
// stop and continue below what the shell wrote. Then the key wipes it.
TEST_F(KeyWait, ThePromptIsDrawnAgainAfterAResizeAndAResume) {
  // The clock fills columns 3 to 10, and 37 blanks reach column 47, so the prompt starts in 48. On
  // 40 columns it starts in 12, one blank after the clock's widest form, and ends in 39. The blank
  // that ends the prompt is missing from both, as from any row's text.
  const std::string wide = "  10:00:02" + std::string(37, ' ') + "Press any key when ready ...";
  const std::string narrow = "  10:00:02 Press any key when ready ...";
  const std::string shell = "^Z\r\n[1]+  Stopped  kromt\r\n$ fg\r\nkromt\r\n";
  struct Case {
    int columns, rows, row;   // the screen and the prompt's row at first
    int newColumns, newRows;  // 0: a stop and continue instead
    int promptRow;
    std::string prompt;
    std::vector<std::string> above;  // the rows above the prompt's, upwards
  };
  // What the shell writes has four line ends, so a prompt on row 15 comes back on 19, with "kromt"
  // just above it. On the screen of 10 rows the same four scroll, and the prompt stays on row 10.
  // A screen made shorter than the prompt's row has it on its new bottom row.
  const Case cases[] = {
      {80, 25, 15, 40, 10, 10, narrow, {"text 14", "text 13"}},
      {80, 25, 5, 40, 10, 5, narrow, {"text 4"}},
      {40, 10, 10, 80, 25, 10, wide, {"text 9"}},
      {80, 25, 15, 200, 60, 15, wide, {"text 14"}},
      {80, 25, 15, 80, 5, 5, wide, {"text 14"}},
      {80, 25, 15, 0, 0, 19, wide, {"kromt", "$ fg", "[1]+  Stopped  kromt"}},
      {40, 10, 10, 0, 0, 10, narrow, {"kromt", "$ fg", "[1]+  Stopped  kromt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " to " +
                 std::to_string(c.newColumns) + "x" + std::to_string(c.newRows));
    platform::ConStartMemory(c.columns, c.rows, 1, 1);
    for (int row = 1; row < c.row; ++row) {
      platform::ConWrite("text " + std::to_string(row));
      platform::ConNewLine();
    }
    platform::MemSetClock(Millis(10, 0, 0));
    if (c.newColumns > 0) {
      // The change comes at 1.2 s and the key at 2.5 s, so the clock ticks once more on the prompt
      // drawn again, and reads 10:00:02 when the key ends the wait.
      platform::MemResizeAt(Millis(10, 0, 1, 200), c.newColumns, c.newRows);
    } else {
      platform::MemResumeAt(Millis(10, 0, 1, 200), shell);
    }
    platform::MemKeysFrom(Millis(10, 0, 2, 500));
    platform::MemPushKeys("x");
    screen::ForgetClock();
    platform::ConAttribute(0x01);
    screen::AwaitKey();
    // AwaitKey wipes the prompt before it returns, so the prompt is looked for on the screen as it
    // was at the key; the screen after the call is checked further down.
    EXPECT_EQ(MemRowTextAtKey(c.promptRow), c.prompt);
    EXPECT_EQ(MemCellAtKey(3, c.promptRow).attribute, 0x01);
    for (std::size_t i = 0; i < c.above.size(); ++i) {
      EXPECT_EQ(MemRowTextAtKey(c.promptRow - 1 - static_cast<int>(i)), c.above[i]) << i;
    }
    const int rows = c.newColumns > 0 ? c.newRows : c.rows;
    // Rows below the prompt must be blank, or a piece of the prompt drawn before the change was
    // left behind.
    for (int row = c.promptRow + 1; row <= rows; ++row) {
      EXPECT_EQ(MemRowTextAtKey(row), "") << row;
    }
    EXPECT_EQ(MemRowText(c.promptRow), "");
    ExpectCursorAt(1, c.promptRow);
  }
}

// A console that writes to a log: standard error, so that the death test
// can read what reached it.
void TickOnPlainConsole() {
  // EXPECT_EXIT matches standard error only, so standard output is joined to it before the console
  // starts.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  platform::ConStart();
  // With the second forgotten, only the console's kind can hold the clock back; a second already
  // drawn would keep it silent too and prove nothing.
  screen::ForgetClock();
  screen::TickClock(3, platform::ConRow());
  // The process has to end here, since a death test whose statement returns counts as failed.
  platform::StopProgram(0);
}

TEST(KeyWaitDeathTest, NoClockOnAPlainConsole) {
  // The pattern matches empty output alone, so a single character of a clock, or a cursor movement
  // around it, fails the test.
  EXPECT_EXIT(TickOnPlainConsole(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
