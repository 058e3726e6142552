// The console's host-free files: the model on a memory screen, the
// translations of a terminal (the VT writer among them) and of code page
// 437, the counter's pacing.
// Runs on every host; console_posix_test.cc drives the POSIX host itself.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console_host.h"

namespace platform {
namespace {

using namespace std::string_literals;

// Both numbers count from 1 and the column comes first, the order ConGoto takes them in, so {80,
// 25} is the last cell of the 80 by 25 screen.
struct Position {
  int column, row;
};

// Reads the cursor back through the public console calls. A failure is reported at these lines and
// not at the caller's, which is why loops that call this add a SCOPED_TRACE.
void ExpectCursor(Position expected) {
  EXPECT_EQ(ConColumn(), expected.column);
  EXPECT_EQ(ConRow(), expected.row);
}

// --- the memory model ------------------------------------------------------

class MemoryConsole : public ::testing::Test {
 protected:
  // The console model is global state, so each test starts it afresh: 80 by 25, cursor at the top
  // left, grey on black. The literal cells and attributes in the tests below count on these
  // values.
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
  // Two cells are left on the row: x takes column 79 and y column 80. Filling the last one must
  // move the cursor to {1, 4} before any further character arrives.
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
  // The bottom right cell is the one place where a single character both wraps and scrolls. The
  // "!" lands in (80, 25), the wrap needs a row below, and the scroll carries it up to (80, 24)
  // while row 25 comes in blank in 0x4F.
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
  // a and b take columns 10 and 11, the carriage return goes to column 1 and leaves the row's text
  // alone, and c takes column 1. Columns 2 to 9 stay blank, hence the eight spaces expected below.
  ConWrite("ab\rc");
  ExpectCursor({2, 5});
  EXPECT_EQ(MemRowText(5), "c        ab");
  ConWrite("\nd");  // down one row, column kept
  EXPECT_EQ(MemCell(2, 6).character, 'd');
  ExpectCursor({3, 6});
}

TEST_F(MemoryConsole, NewLineOnTheBottomRowKeepsTheRowAndScrolls) {
  // Starting one row above the bottom separates the two outcomes: the first new line has room and
  // just moves down, the second has none and scrolls. "last" then climbs from row 25 to 24, and to
  // 23 with the lone line feed.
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
  // Each edge is missed by exactly one, then both coordinates at once. A position off the screen
  // is ignored as a whole: it is not clamped, and a valid column is not taken when the row is bad.
  const Position offScreen[] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}, {81, 26}};
  ConGoto(7, 9);
  for (Position p : offScreen) {
    SCOPED_TRACE(testing::Message() << p.column << "," << p.row);
    ConGoto(p.column, p.row);
    ExpectCursor({7, 9});
  }
  // The far corner is still on the screen, so the limits checked above are inclusive.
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
  // MemRowText leaves out trailing blanks, so the cleared cells 30 to 80 vanish from the text and
  // 29 characters remain. The attribute checks that follow show where the clearing began and that
  // it reached column 80.
  EXPECT_EQ(MemRowText(1), std::string(29, 'x'));
  EXPECT_EQ(MemCell(29, 1).attribute, 0x07);
  EXPECT_EQ(MemCell(30, 1).attribute, 0x2A);
  EXPECT_EQ(MemCell(80, 1).attribute, 0x2A);
  EXPECT_EQ(MemRowText(2), std::string(80, 'y'));
}

TEST_F(MemoryConsole, ControlCharactersAreCellsNotMoves) {
  // These are seven characters: escape, [, 2, J, bell, backspace and tab. Each takes one cell, so
  // the cursor ends in column 8. An interpreted sequence would have cleared the screen or moved
  // elsewhere.
  ConWrite("\x1b[2J\x07\x08\t");
  ExpectCursor({8, 1});
  EXPECT_EQ(MemRowText(1), "\x1b[2J\x07\x08\t");
}

// Bits 0-3 of an attribute are the foreground, bits 4-6 the background and bit 7 blink. Colour 129
// on 0x17 gives foreground 1 from its low four bits, keeps background 1 and sets blink as it is
// above 15: 0x91. Colour 16 works the same way with foreground 0, giving 0x90.
TEST(ConsoleColor, SetColorKeepsTheBackgroundAndSetsBlinkAbove15) {
  struct Case {
    std::uint8_t before;
    int color;
    std::uint8_t after;
  } cases[] = {
      {0x17, 4, 0x14},   {0x97, 4, 0x14},    // blink cleared by 0-15
      {0x17, 129, 0x91}, {0x07, 129, 0x81},  // blinking blue
      {0x17, 15, 0x1F},  {0x17, 16, 0x90},  {0x47, 255, 0xCF}, {0xF0, 0, 0x70}, {0x70, 31, 0xFF},
  };
  ConStartMemory(80, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int{c.before} << " colour " << c.color);
    ConAttribute(c.before);
    ConSetColor(c.color);
    EXPECT_EQ(ConAttribute(), c.after);
  }
}

TEST(ConsoleColor, StartAttributeIsTheFirstAndTheNormalOne) {
  ConStartMemory(80, 25, 1, 1, 0x9E);  // the blink bit is not part of it
  EXPECT_EQ(ConStartAttribute(), 0x1E);
  EXPECT_EQ(ConAttribute(), 0x1E);
  EXPECT_EQ(MemCell(40, 12).attribute, 0x1E);
  // This turns 0x1E into 0x14, so that ConNormalColor has a change to undo.
  ConSetColor(4);
  ConNormalColor();
  EXPECT_EQ(ConAttribute(), 0x1E);
}

TEST(MemoryStart, CursorIsKeptOnTheScreen) {
  // Start positions are clamped, unlike those given to ConGoto: column 55 becomes 40, the last of
  // this screen, and row 0 becomes 1.
  ConStartMemory(40, 10, 55, 0);
  ExpectCursor({40, 1});
  EXPECT_EQ(ConScreenColumns(), 40);
  EXPECT_EQ(ConScreenRows(), 10);
  EXPECT_EQ(ConKind(), ConsoleKind::Memory);
}

TEST_F(MemoryConsole, KeysComeAsPushedThenEndedInput) {
  // The s suffix keeps the zero byte; as a plain literal the string would end after the y. The
  // semicolon is 59, the scan code read after the 0.
  MemPushKeys("y\0;"s);  // "y", then F1 as a PC keyboard gives it
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), 'y');
  EXPECT_EQ(ConReadKey(), 0);
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), 59);
  EXPECT_FALSE(ConKeyWaiting());
  // Ended input counts as a waiting key, for good. A loop that polls before it reads therefore
  // gets through to the read and finds kEndOfInput there instead of polling on.
  MemEndKeys();
  EXPECT_TRUE(ConKeyWaiting());
  EXPECT_EQ(ConReadKey(), kEndOfInput);
  EXPECT_EQ(ConReadKey(), kEndOfInput);
  EXPECT_TRUE(ConKeyWaiting());
}

TEST_F(MemoryConsole, HighBytesAreKeysToo) {
  // Keys are unsigned byte values. Where char is signed, a byte passed on without conversion would
  // come out as -127 or -1 and could be mistaken for a special result.
  MemPushKeys("\x81\xff");
  EXPECT_EQ(ConReadKey(), 0x81);
  EXPECT_EQ(ConReadKey(), 0xFF);
}

TEST_F(MemoryConsole, ClockMovesWithPausesAndPolls) {
  MemSetClock(1000);
  ConPause(250);
  EXPECT_EQ(MemClock(), 1250);
  // From here each poll moves the clock by 3 ms, so two polls take it from 1250 to 1256. A loop
  // that waits for a time while polling keys can thus end without real time passing.
  MemSetPollMillis(3);
  ConKeyWaiting();
  ConKeyWaiting();
  EXPECT_EQ(MemClock(), 1256);
  // The clock is a time of day: 10 ms remain until midnight, so a pause of 30 ms wraps it round to
  // 20.
  MemSetClock(24 * 3600 * 1000 - 10);  // just before midnight
  ConPause(30);
  EXPECT_EQ(MemClock(), 20);
}

// Switching a tone off is recorded too, as frequency 0. The times follow from the pauses alone:
// 500, then 505 after 5 ms, then 606 after another 101.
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
  // The number is drawn from the cursor's place and the cursor goes back there, so the next number
  // overwrites it. The memory screen does no pacing: 10 and 11 come with no time between them and
  // the text is already up to date before ConFinishCounter.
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

// --- colours on a terminal ------------------------------------------------

// The terminal's colour state as SGR parameters: foreground, background, blink.
struct SgrState {
  // The defaults are the codes for the terminal's own foreground, its own background and no
  // blinking.
  int foreground = 39, background = 49, blink = 25;
  bool operator==(const SgrState&) const = default;
};

// Applies a sequence as a terminal would; false if it is not one SGR.
bool ApplySgr(std::string_view sgr, SgrState& state) {
  // An empty string is a valid answer, meaning nothing to change, and leaves the state as it was.
  if (sgr.empty()) return true;
  // Having both the two opening characters and a closing m means at least three characters, so the
  // size() - 3 below cannot wrap round.
  if (sgr.substr(0, 2) != "\x1b[" || sgr.back() != 'm') return false;
  std::string params(sgr.substr(2, sgr.size() - 3));
  // For "34;5" the first pass reads 0 to 2 and gives 34, the second starts at 3, finds no further
  // semicolon, and reads up to the end at 4. Then at is 5 and the loop stops. The <= lets an empty
  // last parameter through as 0, which is rejected.
  for (std::size_t at = 0; at <= params.size();) {
    std::size_t end = std::min(params.find(';', at), params.size());
    int n = std::atoi(params.substr(at, end - at).c_str());
    if ((n >= 30 && n <= 37) || n == 39 || (n >= 90 && n <= 97)) {
      state.foreground = n;
    } else if ((n >= 40 && n <= 47) || n == 49) {
      state.background = n;
    } else if (n == 5 || n == 25) {
      state.blink = n;
    } else {
      // Reset (0) and bold (1) end up here as well, so a writer that used them for its colours
      // would fail the test.
      return false;
    }
    at = end + 1;
  }
  return true;
}

// PC colour number -> SGR, written out as the palettes pair them.
constexpr int kForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
// Eight entries are enough: the attribute's top bit means blinking here, not a bright background.
constexpr int kBackground[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The colour state a terminal should be in for an attribute. A colour equal to the start
// attribute's is given as the terminal's default: with start 0x07, attribute 0x47 has foreground
// 7, hence 39, and background 4, hence 41.
SgrState Expected(std::uint8_t attribute, std::uint8_t start) {
  SgrState s;
  int fg = attribute & 0x0F, bg = (attribute >> 4) & 7;
  s.foreground = fg == (start & 0x0F) ? 39 : kForeground[fg];
  s.background = bg == ((start >> 4) & 7) ? 49 : kBackground[bg];
  s.blink = attribute & 0x80 ? 5 : 25;
  return s;
}

TEST(TerminalColor, EveryChangeLeadsToTheRightColors) {
  // Two start attributes are tried because the choice between a default code and a numbered colour
  // depends on them. With all pairs of attributes this makes 131072 changes, so the checks are
  // ASSERTs that stop at the first failure.
  for (std::uint8_t start : {std::uint8_t{0x07}, std::uint8_t{0x1E}}) {
    for (int from = 0; from < 256; ++from) {
      for (int to = 0; to < 256; ++to) {
        auto a = static_cast<std::uint8_t>(from), b = static_cast<std::uint8_t>(to);
        host::Sgr sgr = host::SgrChange(a, b, start);
        std::string_view text(sgr.text, static_cast<std::size_t>(sgr.length));
        // The terminal is taken to be in the old attribute's state already; the sequence has to
        // carry it to the new one by itself.
        SgrState state = Expected(a, start);
        // The substr(1) keeps the escape character out of the message. It is evaluated on failure
        // alone, and empty text cannot fail here, so it does not throw.
        ASSERT_TRUE(ApplySgr(text, state)) << from << " -> " << to << ": " << text.substr(1);
        ASSERT_EQ(state, Expected(b, start)) << from << " -> " << to;
        // One parameter is expected for each part that differs, and n parameters have n - 1
        // semicolons between them. From 0x07 to 0x81 the foreground and blink change, so one
        // semicolon is right; a needless background code would add a second.
        int changed = (Expected(a, start).foreground != Expected(b, start).foreground) +
                      (Expected(a, start).background != Expected(b, start).background) +
                      (Expected(a, start).blink != Expected(b, start).blink);
        ASSERT_EQ(static_cast<int>(std::count(text.begin(), text.end(), ';')),
                  changed > 0 ? changed - 1 : 0)
            << "only what changed: " << from << " -> " << to;
      }
    }
  }
}

TEST(TerminalColor, SelectedSequences) {
  struct Case {
    std::uint8_t from, to;
    const char* sgr;
  } cases[] = {
      {0x07, 0x07, ""},
      {0x07, 0x0E, "\x1b[93m"},    // yellow: bright, red and green
      {0x07, 0x01, "\x1b[34m"},    // PC blue is ANSI 4
      {0x07, 0x04, "\x1b[31m"},    // PC red is ANSI 1
      {0x07, 0x47, "\x1b[41m"},    // grey on red keeps the default foreground
      {0x07, 0x81, "\x1b[34;5m"},  // blinking blue
      {0x81, 0x07, "\x1b[39;25m"},
      {0x1F, 0x07, "\x1b[39;49m"},  // back to the terminal's own colours
      {0x07, 0x70, "\x1b[30;47m"},
  };
  for (const Case& c : cases) {
    host::Sgr sgr = host::SgrChange(c.from, c.to, 0x07);
    EXPECT_EQ(std::string(sgr.text, static_cast<std::size_t>(sgr.length)), c.sgr)
        << int{c.from} << " -> " << int{c.to};
  }
}

// --- the VT writer ---------------------------------------------------------

// One step of the model, as the terminal device is handed it.
struct VtStep {
  // The kind picks the writer function in the loop below and decides which of the other fields are
  // used: Move ignores the character and attribute, and Clear the character.
  enum Kind { Put, LineDown, Clear, Move } kind;
  int column, row;  // LineDown: row is the row it leaves
  std::uint8_t character = 0, attribute = 0x07;
  bool scrolls = false;
};

TEST(VtWriter, EachStepSendsOnlyWhatChangesTheScreen) {
  using S = VtStep;
  struct Case {
    const char* what;
    // In order: the terminal's cursor column and row, the attribute in force, and whether it shows
    // UTF-8.
    host::VtState from;
    std::vector<VtStep> steps;
    std::string sent;
    int column, row;  // where the terminal's cursor stands after
  } cases[] = {
      {"a character where the cursor is", {1, 1, 0x07, true}, {{S::Put, 1, 1, 'A'}}, "A", 2, 1},
      {"rows by relative moves, columns absolute",
       {1, 1, 0x07, true},
       {{S::Put, 5, 3, 'A'}},
       "\x1b[2B\x1b[5GA",
       6,
       3},
      {"up, and column 1 by CR", {5, 3, 0x07, true}, {{S::Put, 1, 1, 'A'}}, "\x1b[2A\rA", 2, 1},
      {"a glyph in a colour, as UTF-8",
       {1, 1, 0x07, true},
       {{S::Put, 1, 1, 0xC4, 0x0E}},
       "\x1b[93m\xe2\x94\x80",
       2,
       1},
      {"the same glyph where the locale is not UTF-8",
       {1, 1, 0x07, false},
       {{S::Put, 1, 1, 0xC4, 0x0E}},
       "\x1b[93m-",
       2,
       1},
      {"a colour in force is not sent again",
       {1, 1, 0x0E, true},
       {{S::Put, 1, 1, 'A', 0x0E}, {S::Put, 2, 1, 'B', 0x0E}},
       "AB",
       3,
       1},
      {"the last column, then the model's line end: the deferred wrap is never used",
       {80, 3, 0x07, true},
       {{S::Put, 80, 3, 'Z'}, {S::LineDown, 0, 3}},
       "Z\r\n",
       1,
       4},
      {"the bottom row scrolls in the background in force",
       {1, 25, 0x07, true},
       {{S::LineDown, 0, 25, 0, 0x17, true}},
       "\x1b[44m\r\n",
       1,
       25},
      {"a line end leaves the colour alone where nothing scrolls",
       {4, 2, 0x07, true},
       {{S::LineDown, 0, 2, 0, 0x17}},
       "\r\n",
       1,
       3},
      {"a row blanked from a column on, in the background in force",
       {1, 2, 0x07, true},
       {{S::Clear, 10, 2, 0, 0x1F}},
       "\x1b[10G\x1b[97;44m\x1b[K",
       10,
       2},
      {"the cursor shown where the model has it",
       {6, 4, 0x07, true},
       {{S::Move, 1, 2}},
       "\x1b[2A\r",
       1,
       2},
      {"no move to where it stands", {6, 4, 0x07, true}, {{S::Move, 6, 4}}, "", 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The writer functions update this state as they append, so it and out live across a case's
    // steps. That is how a second character in the same colour, right after the first, is sent
    // without a move or a colour.
    host::VtState vt = c.from;
    std::string out;
    for (const VtStep& s : c.steps) {
      switch (s.kind) {
        case S::Put:
          host::VtPut(vt, out, s.column, s.row, s.character, s.attribute);
          break;
        case S::LineDown:
          // The attribute matters when the row scrolls, as the new row takes the background in
          // force. It therefore has to be sent before the line feed, and is left unsent where
          // nothing scrolls.
          host::VtLineDown(vt, out, s.row, s.scrolls, s.attribute);
          break;
        case S::Clear:
          host::VtClearToEol(vt, out, s.column, s.row, s.attribute);
          break;
        case S::Move:
          host::VtMove(vt, out, s.column, s.row);
          break;
      }
    }
    EXPECT_EQ(out, c.sent);
    // The output alone is not enough: later moves are worked out from the recorded position, so a
    // wrong one would misplace text that follows.
    EXPECT_EQ(vt.column, c.column);
    EXPECT_EQ(vt.row, c.row);
  }
}

// A character of a host name that code page 437 lacks: as itself where the
// terminal shows UTF-8 and its width is sure, else a "?" for each column.
TEST(VtWriter, HostCharactersAsThemselvesWhereTheTerminalShowsThem) {
  struct Case {
    const char* what;
    std::string character;
    bool utf8;
    std::string sent;
    int column;  // after it, from column 1
  } cases[] = {
      {"one column", "\xe2\x98\x83", true, "\xe2\x98\x83", 2},
      {"a wide character takes two", "\xe6\x97\xa5", true, "\xe6\x97\xa5", 3},
      {"no UTF-8: a question mark for each column", "\xe6\x97\xa5", false, "??", 3},
      {"a combining mark, whose width no terminal agrees on", "\xcc\x81", true, "?", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::VtState vt{1, 1, 0x07, c.utf8};
    std::string out;
    // TakeHostChar reads one UTF-8 character and its width in columns, and the writer advances by
    // that width even when it sends question marks. The cursor so ends in the same column with
    // UTF-8 and without.
    host::VtPutHost(vt, out, 1, 1, host::TakeHostChar(c.character), 0x07);
    EXPECT_EQ(out, c.sent);
    EXPECT_EQ(vt.column, c.column);
  }
}

// The model counts a wide character's two columns and, as a terminal does,
// puts it on the next row where the row has one column left.
TEST(HostCharacters, AWideCharacterTakesTwoColumnsOnOneRow) {
  ConStartMemory(10, 3);
  // Nine letters leave column 10 free, too little for two columns, so the wide character goes to
  // row 2. The memory screen shows it as a question mark for each column, then x takes column 3
  // and the cursor stands at 4.
  ConWrite("abcdefghi" + NameForConsole("\xe6\x97\xa5") + "x");
  EXPECT_EQ(MemRowText(1), "abcdefghi");
  EXPECT_EQ(MemRowText(2), "??x");
  ExpectCursor({4, 2});
}

// --- code page 437 ---------------------------------------------------------

TEST(CodePage437, EveryByteRoundTripsThroughItsGlyph) {
  // Byte 0 is left out of the round trip because it is drawn as a space, which would come back as
  // 32.
  for (int b = 1; b < 256; ++b) {
    std::string_view glyph = host::GlyphUtf8(static_cast<std::uint8_t>(b));
    // CR and LF would move the cursor rather than show their glyphs.
    std::string shown = b == '\r' || b == '\n' ? "?" : std::string(1, static_cast<char>(b));
    EXPECT_EQ(NameForConsole(glyph), shown) << "byte " << b << " glyph " << glyph;
  }
  EXPECT_EQ(host::GlyphUtf8(0), " ");
}

TEST(CodePage437, NoControlCharacterReachesTheTerminal) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    for (char c : host::GlyphUtf8(byte)) {
      // The cast is needed where char is signed: the bytes of a multi-byte glyph, such as 0xE2,
      // would otherwise be negative and count as below 0x20.
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "byte " << b;
    }
    char ascii = host::GlyphAscii(byte);
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "byte " << b;
  }
}

// Without UTF-8 the frame's corners and lines keep a recognisable shape as +, - and |, ASCII
// characters stay themselves, and the other glyphs listed become a question mark.
TEST(CodePage437, GlyphsOfTheFrameAndTheControls) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
    char ascii;
  } cases[] = {
      {0xDA, "┌", '+'}, {0xC4, "─", '-'},      {0xBF, "┐", '+'}, {0xB3, "│", '|'},
      {0xC0, "└", '+'}, {0xD9, "┘", '+'},      {0x01, "☺", '?'}, {0x1B, "←", '?'},
      {0x07, "•", '?'}, {0x0D, "♪", '?'},      {0x7F, "⌂", '?'}, {0x81, "ü", '?'},
      {0xE1, "ß", '?'}, {0xFF, "\u00a0", '?'}, {'A', "A", 'A'},  {0xDB, "█", '?'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::GlyphUtf8(c.byte), c.utf8) << int{c.byte};
    EXPECT_EQ(host::GlyphAscii(c.byte), c.ascii) << int{c.byte};
  }
}

// A character the code page lacks is passed on as its UTF-8 bytes after a zero byte, which tells
// ConWrite to take them as one character. Malformed input gives question marks instead: two for
// the overlong pair, three for the surrogate, one for a sequence cut short.
TEST(NameForConsole, HostNamesBecomeCodePage437OrTravelAsThemselves) {
  struct Case {
    // These are std::string because some results contain zero bytes. Several literals are split
    // after a hex escape, since the escape would otherwise swallow following letters such as b and
    // e as further digits.
    std::string name, shown;
  } cases[] = {
      {"NEWS.PCB", "NEWS.PCB"},
      {"über.pcb",
       "\x81"
       "ber.pcb"},
      {"Straße",
       "Stra\xE1"
       "e"},
      {"Ça-été",
       "\x80"
       "a-\x82t\x82"},
      {"日本.txt", "\0日\0本.txt"s},  // characters code page 437 lacks, marked
      {"Nachricht\xe2\x98\x83", "Nachricht\0\xe2\x98\x83"s},
      {"smile☺", "smile\x01"},
      {"😀", "\0😀"s},  // four bytes, one character
      {"a\xe2\x80\xae"
       "b",
       "a?b"},              // a mark that reorders the line
      {"a\xc2\x85", "a?"},  // a control beyond ASCII
      {"a\xff"
       "b",
       "a?b"},                            // not UTF-8
      {"\xc3", "?"},                      // cut off inside a character
      {"\xc0\xaf", "??"},                 // overlong
      {"\xed\xa0\x80", "???"},            // a surrogate
      {"\xef\xbf\xbd", "?"},              // U+FFFD stands for bytes lost before
      {"\x1b[2J\x07", "\x1b[2J\x07"},     // controls stay, shown as glyphs
      {"a\nb\rc\xe2\x97\x99", "a?b?c?"},  // but none that moves the cursor
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameForConsole(c.name), c.shown) << c.name;
  }
}

TEST(NameForConsole, AnEscapeInANameShowsAsAnArrow) {
  ConStartMemory(80, 25);
  // The name has seven characters and fills seven cells, so the sequence inside it neither changes
  // the colour nor disappears.
  ConWrite(NameForConsole("a\x1b[31mb"));
  EXPECT_EQ(MemCell(2, 1).character, 0x1B);
  ExpectCursor({8, 1});
  EXPECT_EQ(host::GlyphUtf8(MemCell(2, 1).character), "←");
}

// --- keys from a terminal --------------------------------------------------

std::vector<int> DecodeAll(std::string_view bytes, bool utf8 = true) {
  std::vector<int> keys;
  while (!bytes.empty()) {
    // The last argument says that no more bytes will come, so a lone escape is decided at once as
    // the Escape key instead of being held back.
    host::KeyDecode d = host::DecodeKey(bytes, utf8, true);
    // A length of 0 would consume nothing and loop for ever; stopping here makes the case fail on
    // missing keys instead.
    if (d.length <= 0) break;
    // A count of 0 is normal: an unknown sequence is consumed through its length and adds no key.
    keys.insert(keys.end(), d.keys, d.keys + d.count);
    bytes.remove_prefix(static_cast<std::size_t>(d.length));
  }
  return keys;
}

// Keys without a character come as 0 followed by a scan code. Modifiers are dropped, so
// "\x1b[1;5A" is the same 0, 72 as plain Up. Complete sequences with no PC key give nothing, so
// their tail is not mistaken for typing.
TEST(KeyDecoder, SequencesBecomePcKeys) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"a", {'a'}},
      {"\r", {13}},
      {"\x7f", {8}},
      {"\x1b", {27}},
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},
      {"\x1b[D", {0, 75}},
      {"\x1b[H", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1bOH", {0, 71}},
      {"\x1bOF", {0, 79}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1bOP", {0, 59}},
      {"\x1bOQ", {0, 60}},
      {"\x1bOR", {0, 61}},
      {"\x1bOS", {0, 62}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[17~", {0, 64}},
      {"\x1b[18~", {0, 65}},
      {"\x1b[19~", {0, 66}},
      {"\x1b[20~", {0, 67}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[1;5A", {0, 72}},
      {"\x1b[3;2~", {0, 83}},
      {"\x1b[200~", {}},
      {"\x1b[12;1R", {}},
      {"\x1b[Z", {}},
      {"\x1b[99~", {}},
      {"\x1bOM", {}},
      {"\x1bx", {27, 'x'}},
      {"\xc3\xbc", {0x81}},
      {"\xe2\x98\xba", {1}},
      {"\xe6\x97\xa5", {'?'}},
      {"a\x1b[Ab\x1bOQ", {'a', 0, 72, 'b', 0, 60}},
      {"\x1b[5~\x1b[6~", {0, 73, 0, 81}},
      {"\x1b[1\x03", {3}},  // broken off: the sequence is dropped, the key kept
  };
  for (const Case& c : cases) {
    // PrintToString escapes the bytes, so a failure message does not send live sequences to the
    // terminal running the test.
    SCOPED_TRACE(testing::Message() << "bytes " << testing::PrintToString(c.bytes));
    EXPECT_EQ(DecodeAll(c.bytes), c.keys);
  }
}

TEST(KeyDecoder, StartsOfSequencesWaitForMoreBytes) {
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15;", "\x1bO", "\x1b[[", "\xe2\x98"}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Length 0 asks the caller to keep the bytes and try again with more. The same bytes decoded
    // as the last ones must make progress, or a reader would hang on them.
    EXPECT_EQ(host::DecodeKey(bytes, true, false).length, 0);
    host::KeyDecode last = host::DecodeKey(bytes, true, true);
    EXPECT_GT(last.length, 0);
    EXPECT_EQ(last.count, 1);  // once nothing more comes: ESC, or "?"
  }
}

TEST(KeyDecoder, HighBytesWithoutUtf8AreKeysAsTheyCome) {
  // 0xFC is not translated to the code page's 0x81, as it would be from UTF-8. The expected vector
  // stands in parentheses because the macro would split its argument at the comma inside the
  // braces.
  EXPECT_EQ(DecodeAll("\xfc\x81", false), (std::vector<int>{0xFC, 0x81}));
}

// --- size and locale -------------------------------------------------------

TEST(ConsoleSize, WindowThenEnvironmentThenDefault) {
  struct Case {
    int windowColumns, windowRows;
    const char *envColumns, *envLines;
    int columns, rows;
  } cases[] = {
      {132, 43, "100", "30", 132, 43},  {0, 0, "100", "30", 100, 30},
      {0, 0, nullptr, nullptr, 80, 25}, {120, 0, nullptr, "50", 120, 50},
      {0, 0, "abc", "-3", 80, 25},      {0, 0, "", "0", 80, 25},
      {0, 0, "90x", "99999", 80, 25},
  };
  for (const Case& c : cases) {
    // Columns and rows are chosen apart from each other: a window of 120 by 0 with 50 lines in the
    // environment gives 120 by 50. An environment value is used whole or not at all, so "90x"
    // gives 80 and not 90.
    host::Size s = host::ChooseSize(c.windowColumns, c.windowRows, c.envColumns, c.envLines);
    EXPECT_EQ(s.columns, c.columns)
        << c.windowColumns << " " << (c.envColumns ? c.envColumns : "-");
    EXPECT_EQ(s.rows, c.rows) << c.windowRows << " " << (c.envLines ? c.envLines : "-");
  }
}

TEST(ConsoleLocale, FirstSetVariableDecides) {
  struct Case {
    // The order is the precedence: all, then ctype, then lang. An empty value counts as unset and
    // passes the choice on, while "C" counts as set and settles it, even with a UTF-8 lang behind
    // it.
    const char *all, *ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", "C.UTF-8", "C", true},
      {nullptr, nullptr, nullptr, false},
      {nullptr, "POSIX", nullptr, false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::LocaleIsUtf8(c.all, c.ctype, c.lang), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// --- the counter's pacing --------------------------------------------------

TEST(CounterPacing, RedrawsAtMost25TimesASecond) {
  host::CounterGate gate;
  struct Step {
    std::int64_t now;
    bool due;
  } steps[] = {{1000, true},  {1001, false}, {1039, false}, {1040, true},
               {1079, false}, {1500, true},  {1500, false}, {1540, true}};
  // The order of the steps matters, as a call that answers true also records its time in the gate.
  // 1039 is 39 ms after 1000 and too early, 1040 is due, and 1079 is again 39 ms after that.
  for (Step s : steps) EXPECT_EQ(host::CounterDue(gate, s.now), s.due) << s.now;
  int redraws = 0;
  // The gate still holds 1540, long enough ago for the first call to be due. After it every 40th
  // millisecond is due: 0, 40 and so on to 960, which makes 25.
  for (std::int64_t t = 0; t < 1000; ++t) redraws += host::CounterDue(gate, 10000 + t);
  EXPECT_EQ(redraws, 25);
}

}  // namespace
}  // namespace platform
