#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console_host.h"

namespace platform {
namespace {

using namespace std::string_literals;

struct Position {
  int column, row;
};

void ExpectCursor(Position expected) {
  EXPECT_EQ(ConColumn(), expected.column);
  EXPECT_EQ(ConRow(), expected.row);
}

// --- the memory model ------------------------------------------------------

class MemoryConsole : public ::testing::Test {
 protected:
  void SetUp() override { ConStartMemory(80, 25, 1, 1, 0x07); }
};

TEST_F(MemoryConsole, WritesCellsInTheCurrentAttribute) {
  ConWrite("ab");
  ConAttribute(0x1E);
  ConWrite("c");
  EXPECT_EQ(MemRowText(1), "abc");
  EXPECT_EQ(MemCell(2, 1).attribute, 0x07);
  EXPECT_EQ(MemCell(3, 1).attribute, 0x1E);
  EXPECT_EQ(MemCell(4, 1).attribute, 0x07);  // untouched blank
  ExpectCursor({4, 1});
}

TEST_F(MemoryConsole, LastColumnWrapsAtOnce) {
  ConGoto(79, 3);
  ConWrite("xy");
  ExpectCursor({1, 4});  // no deferred wrap: the cursor has moved already
  ConWrite("z");
  EXPECT_EQ(MemRowText(3).substr(78), "xy");
  EXPECT_EQ(MemRowText(4), "z");
  EXPECT_EQ(MemScrolls(), 0);
}

TEST_F(MemoryConsole, WrapOnTheBottomRowScrollsInTheCurrentAttribute) {
  ConWrite("top");
  ConGoto(80, 25);
  ConAttribute(0x4F);
  ConWrite("!");
  ExpectCursor({1, 25});
  EXPECT_EQ(MemScrolls(), 1);
  EXPECT_EQ(MemRowText(1), "");  // "top" scrolled off
  EXPECT_EQ(MemCell(80, 24).character, '!');
  EXPECT_EQ(MemCell(1, 25).attribute, 0x4F);
  EXPECT_EQ(MemCell(80, 25).attribute, 0x4F);
}

TEST_F(MemoryConsole, CarriageReturnAndLineFeedMoveSeparately) {
  ConGoto(10, 5);
  ConWrite("ab\rc");
  ExpectCursor({2, 5});
  EXPECT_EQ(MemRowText(5), "c        ab");
  ConWrite("\nd");  // down one row, column kept
  EXPECT_EQ(MemCell(2, 6).character, 'd');
  ExpectCursor({3, 6});
}

TEST_F(MemoryConsole, NewLineOnTheBottomRowKeepsTheRowAndScrolls) {
  ConGoto(5, 24);
  ConNewLine();
  ExpectCursor({1, 25});
  EXPECT_EQ(MemScrolls(), 0);
  ConWrite("last");
  ConAttribute(0x30);
  ConNewLine();
  ExpectCursor({1, 25});
  EXPECT_EQ(MemScrolls(), 1);
  EXPECT_EQ(MemRowText(24), "last");
  EXPECT_EQ(MemRowText(25), "");
  EXPECT_EQ(MemCell(40, 25).attribute, 0x30);
  ConWrite("\n");  // a lone line feed scrolls as well
  EXPECT_EQ(MemScrolls(), 2);
  EXPECT_EQ(MemRowText(23), "last");
}

TEST_F(MemoryConsole, GotoOffTheScreenLeavesTheCursor) {
  const Position offScreen[] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}, {81, 26}};
  ConGoto(7, 9);
  for (Position p : offScreen) {
    SCOPED_TRACE(testing::Message() << p.column << "," << p.row);
    ConGoto(p.column, p.row);
    ExpectCursor({7, 9});
  }
  ConGoto(80, 25);
  ExpectCursor({80, 25});
}

TEST_F(MemoryConsole, ClearToEolBlanksTheRestOfTheRowOnly) {
  ConWrite(std::string(80, 'x'));  // row 1 full, cursor now on row 2
  ConWrite(std::string(80, 'y'));
  ConGoto(30, 1);
  ConAttribute(0x2A);
  ConClearToEol();
  ExpectCursor({30, 1});
  EXPECT_EQ(MemRowText(1), std::string(29, 'x'));
  EXPECT_EQ(MemCell(29, 1).attribute, 0x07);
  EXPECT_EQ(MemCell(30, 1).attribute, 0x2A);
  EXPECT_EQ(MemCell(80, 1).attribute, 0x2A);
  EXPECT_EQ(MemRowText(2), std::string(80, 'y'));
}

TEST_F(MemoryConsole, ControlCharactersAreCellsNotMoves) {
  ConWrite("\x1b[2J\x07\x08\t");
  ExpectCursor({8, 1});
  EXPECT_EQ(MemRowText(1), "\x1b[2J\x07\x08\t");
}

TEST(ConsoleColour, SetColorKeepsTheBackgroundAndSetsBlinkAbove15) {
  struct Case {
    std::uint8_t before;
    int colour;
    std::uint8_t after;
  } cases[] = {
      {0x17, 4, 0x14},    {0x97, 4, 0x14},    // blink cleared by 0-15
      {0x17, 129, 0x91},  {0x07, 129, 0x81},  // blinking blue
      {0x17, 15, 0x1F},   {0x17, 16, 0x90},   {0x47, 255, 0xCF},
      {0xF0, 0, 0x70},    {0x70, 31, 0xFF},
  };
  ConStartMemory(80, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int{c.before} << " colour " << c.colour);
    ConAttribute(c.before);
    ConSetColor(c.colour);
    EXPECT_EQ(ConAttribute(), c.after);
  }
}

TEST(ConsoleColour, StartAttributeIsTheFirstAndTheNormalOne) {
  ConStartMemory(80, 25, 1, 1, 0x9E);  // the blink bit is not part of it
  EXPECT_EQ(ConStartAttribute(), 0x1E);
  EXPECT_EQ(ConAttribute(), 0x1E);
  EXPECT_EQ(MemCell(40, 12).attribute, 0x1E);
  ConSetColor(4);
  ConNormalColor();
  EXPECT_EQ(ConAttribute(), 0x1E);
}

TEST(MemoryStart, CursorIsKeptOnTheScreen) {
  ConStartMemory(40, 10, 55, 0);
  ExpectCursor({40, 1});
  EXPECT_EQ(ConScreenColumns(), 40);
  EXPECT_EQ(ConScreenRows(), 10);
  EXPECT_EQ(ConKind(), ConsoleKind::Memory);
}

TEST_F(MemoryConsole, KeysComeAsPushedThenEndedInput) {
  MemPushKeys("y\0;"s);  // "y", then F1 as a PC keyboard gives it
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), 'y');
  EXPECT_EQ(ConReadKey(), 0);
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), 59);
  EXPECT_FALSE(ConKeyWaiting());
  MemEndKeys();
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), kEndOfInput);
  EXPECT_EQ(ConReadKey(), kEndOfInput);
  EXPECT_TRUE(ConKeyWaiting());
}

TEST_F(MemoryConsole, HighBytesAreKeysToo) {
  MemPushKeys("\x81\xff");
  EXPECT_EQ(ConReadKey(), 0x81);
  EXPECT_EQ(ConReadKey(), 0xFF);
}

TEST_F(MemoryConsole, ClockMovesWithPausesAndPolls) {
  MemSetClock(1000);
  ConPause(250);
  EXPECT_EQ(MemClock(), 1250);
  MemSetPollMillis(3);
  ConKeyWaiting();
  ConKeyWaiting();
  EXPECT_EQ(MemClock(), 1256);
  MemSetClock(24 * 3600 * 1000 - 10);  // just before midnight
  ConPause(30);
  EXPECT_EQ(MemClock(), 20);
}

TEST_F(MemoryConsole, TonesAreRecordedOnTheClock) {
  MemSetClock(500);
  ConToneOn(80);
  ConPause(5);
  ConToneOff();
  ConPause(101);
  ConToneOn(440);
  ASSERT_EQ(MemTones().size(), 3u);
  EXPECT_EQ(MemTones()[0].frequency, 80u);
  EXPECT_EQ(MemTones()[0].atMillis, 500);
  EXPECT_EQ(MemTones()[1].frequency, 0u);
  EXPECT_EQ(MemTones()[1].atMillis, 505);
  EXPECT_EQ(MemTones()[2].atMillis, 606);
  ConStartMemory(80, 25);
  EXPECT_TRUE(MemTones().empty());  // a new screen starts a new record
}

TEST_F(MemoryConsole, CounterWritesThroughAtOnce) {
  ConGoto(1, 5);
  ConShowCounter(9);
  EXPECT_EQ(MemRowText(5), "9");
  ExpectCursor({1, 5});
  ConShowCounter(10);
  ConShowCounter(11);
  EXPECT_EQ(MemRowText(5), "11");
  ConFinishCounter();
  EXPECT_EQ(MemRowText(5), "11");
  ExpectCursor({1, 5});
}

}  // namespace
}  // namespace platform
