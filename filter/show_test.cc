/*
 * Pins the exact bytes that ShowText sends to a terminal for a display file, and the line that
 * SauceLine makes of a SAUCE record. Most tests are tables of a file and its expected output, run
 * by ExpectShows, which turns "~" into ESC on both sides. A random test then checks what no table
 * can list: whatever the pieces and the width, no row grows past that width and no stray control
 * byte gets out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace {

// The tables write ESC as "~" and the SGR sequences of the colours they
// use by name, for legibility.
std::string Esc(std::string_view text) {
  std::string out;
  // Bytes other than "~" pass unchanged, NUL and code page 437 included. A table therefore cannot
  // hold a literal tilde.
  for (char c : text) {
    if (c == '~') {
      out += '\x1b';
    } else {
      out += c;
    }
  }
  return out;
}

const std::string kReset = "~[0m";
// For 1F the foreground F is bright, 90 plus 7, and the PC's background 1 is 4 in the ANSI order,
// so 44. The leading 0 clears what was set before, such as a blink or the file's own SGR.
const std::string kWhiteOnBlue = "~[0;97;44m";     // @X1F
const std::string kYellowOnRed = "~[0;93;41m";     // @X4E
const std::string kGreyOnBlack = "~[0;37;40m";     // @X07
// Background 8 is black, 40, with its high bit shown as the blink 5.
const std::string kBlinkOnBlack = "~[0;5;97;40m";  // @X8F

// A row that gives no style is shown with the defaults, which these tables take as 80 columns,
// colours on and iCE colours off.
struct ShowCase {
  std::string name;
  std::string file;
  std::string shown;
  filter::ShowStyle style = {};
};

void ExpectShows(const std::vector<ShowCase>& cases) {
  for (const auto& c : cases) {
    // The name tells which row failed, as the loop goes on after a failure.
    EXPECT_EQ(filter::ShowText(Esc(c.file), c.style), Esc(c.shown)) << c.name;
  }
}

TEST(ShowText, CodesBecomeTheSgrOfTheirColours) {
  filter::ShowStyle ice;
  ice.iceColors = true;
  // The numbers of @X62 are foreground 2, which stays 2 and gives 32, and background 6, which
  // becomes 3 and gives 43. With iCE colours the background C of @XC0 is 100 plus 1, as the PC's 4
  // is the ANSI 1. In "ab@X1F" no cell follows the code, so neither a colour nor a reset is sent.
  ExpectShows({
      {"a code colours what follows", "@X1Fab", kWhiteOnBlue + "ab" + kReset + "\n"},
      {"the PC's order becomes the ANSI order", "@X4Ex", kYellowOnRed + "x" + kReset + "\n"},
      {"dark foregrounds and backgrounds", "@X62x@X30y", "~[0;32;43mx~[0;30;46my" + kReset + "\n"},
      {"a code that repeats the colour sends nothing", "@X1Fa@X1Fb",
       kWhiteOnBlue + "ab" + kReset + "\n"},
      {"a run of codes sends only the last", "@X1F@X4E@X07x", kGreyOnBlack + "x" + kReset + "\n"},
      {"a background 8-F blinks", "@X8Fx", kBlinkOnBlack + "x" + kReset + "\n"},
      {"or is bright with iCE colours", "@X8Fx@XC0y", "~[0;97;100mx~[0;30;101my" + kReset + "\n",
       ice},
      {"a blank shows its background", "@X1F  ", kWhiteOnBlue + "  " + kReset + "\n"},
      {"text before the first code is in the terminal's colours", "ab@X1Fc",
       "ab" + kWhiteOnBlue + "c" + kReset + "\n"},
      {"a code that shows nothing sends nothing", "ab@X1F", "ab\n"},
      {"an empty file shows nothing", "", ""},
  });
}

TEST(ShowText, SaveAndRestore) {
  // @X00 and @XFF are not colours here. In the last row @X00 saves the state before any code, so
  // @XFF goes back to the terminal's own colours: a reset comes before the b and none is needed
  // after it.
  ExpectShows({
      {"@X00 saves and @XFF restores", "@X1Fa@X00@X4Eb@XFFc",
       kWhiteOnBlue + "a" + kYellowOnRed + "b" + kWhiteOnBlue + "c" + kReset + "\n"},
      {"the editor's bar of blanks", "@X07a@X00@X1F  @XFFb",
       kGreyOnBlack + "a" + kWhiteOnBlue + "  " + kGreyOnBlack + "b" + kReset + "\n"},
      {"restoring no colour resets", "@X00@X1Fa@XFFb", kWhiteOnBlue + "a" + kReset + "b\n"},
  });
}

TEST(ShowText, LineEndsResetTheColoursWhichComeBackAfterThem) {
  // The reset must come before the line feed, or a terminal may fill the new row with the
  // background in force. The colour is sent again only with the next cell, so the empty row in the
  // last case stays uncoloured.
  ExpectShows({
      {"CR LF", "@X1Fa\r\nb",
       kWhiteOnBlue + "a" + kReset + "\n" + kWhiteOnBlue + "b" + kReset + "\n"},
      {"a lone LF, as unpacked archives have", "@X1Fa\nb",
       kWhiteOnBlue + "a" + kReset + "\n" + kWhiteOnBlue + "b" + kReset + "\n"},
      {"a lone CR", "a\rb", "a\nb\n"},
      {"empty lines stay", "a\r\n\r\n\r\nb", "a\n\n\nb\n"},
      {"the last line end ends the picture", "a\r\n", "a\n"},
      {"a code before a line end waits for a cell", "a@X1F\r\n\r\nb",
       "a\n\n" + kWhiteOnBlue + "b" + kReset + "\n"},
  });
}

TEST(ShowText, RowsWrapAsAPcScreenWrapsThem) {
  filter::ShowStyle four;
  four.width = 4;
  // The fourth cell ends its row at once. In "abcd\r\nx" the CR LF then ends a second, empty row,
  // while "abcd" alone gets one line feed and not two, because the column is already back at 0.
  ExpectShows({
      {"after the last column at once", "abcdef", "abcd\nef\n", four},
      {"a full row and a line end leave an empty row", "abcd\r\nx", "abcd\n\nx\n", four},
      {"a full last row ends the picture", "abcd", "abcd\n", four},
      {"the colour goes on in the next row", "@X1Fabcdef",
       kWhiteOnBlue + "abcd" + kReset + "\n" + kWhiteOnBlue + "ef" + kReset + "\n", four},
      {"80 columns unless told", std::string(81, 'x'), std::string(80, 'x') + "\nx\n"},
  });
}

TEST(ShowText, CodePage437BecomesUtf8AndTheTextEndsAtCtrlZ) {
  // The string of controls is built with its length of 6, as a plain literal would end at the NUL,
  // which shows as a blank. In "@X1fb" the lower-case f is no colour digit, so the whole form
  // stays text.
  ExpectShows({
      {"line drawing", "\xC9\xCD\xBB\xB0\xDB", "╔═╗░█\n"},
      {"letters", "\x82\x94\xE1", "éöß\n"},
      {"controls show their PC glyphs", std::string("\x01\x07\x08\x1F\x7F\0", 6), "☺•◘▼⌂ \n"},
      {"a tab moves to the next stop", "a\tb", "a\tb\n"},
      {"Ctrl-Z ends the text", "ab\x1A\r\nSAUCE00", "ab\n"},
      {"a lower-case form is text", "@x1Fa@X1fb", "@x1Fa@X1fb\n"},
      {"a code needs all four characters", "a@X1", "a@X1\n"},
  });
}

TEST(ShowText, MacrosShowAsWrittenInInverse) {
  filter::ShowStyle plain;
  plain.colors = false;
  filter::ShowStyle four;
  four.width = 4;
  // Text is read from the left, and whichever form starts first takes its characters. In
  // "@USER@X1F" the macro uses up the second at sign, so X1F is plain text; in "@X1CC@" the code
  // takes four characters and the "C@" left over is no macro. A wrap inside a macro resets at the
  // row's end, so the inverse has to be sent again.
  ExpectShows({
      {"a macro", "Hi @USER@!", "Hi ~[7m@USER@~[27m!\n"},
      {"in the colour in force", "@X1F@POS:40@x",
       kWhiteOnBlue + "~[7m@POS:40@~[27mx" + kReset + "\n"},
      {"the macro's at sign is not a code's", "@USER@X1F", "~[7m@USER@~[27mX1F\n"},
      {"a code's at sign is not a macro's", "@X1CC@", "~[0;91;44mC@" + kReset + "\n"},
      {"an address is text", "a@b.c @@ @ A@", "a@b.c @@ @ A@\n"},
      {"inverse again after a wrap", "ab@CLS@", "ab~[7m@C" + kReset + "\n~[7mLS@~[27m\n", four},
      {"no mark without colours", "@X1FHi @USER@", "Hi @USER@\n", plain},
  });
}

TEST(ShowText, EscapeSequencesThatColourOrMovePassTheOthersShowAsText) {
  filter::ShowStyle plain;
  plain.colors = false;
  filter::ShowStyle four;
  four.width = 4;
  // The file's own SGR is kept and sent again after the code's colours in each new row, until the
  // next code drops it. It is not interpreted, so even after the file's own ~[0m a reset is added.
  // Moves are counted: in four columns "a~[2C" leaves the cursor at the last one, so b fills the
  // row and c starts another. A sequence that is not passed has its ESC drawn as the glyph ←, so
  // the terminal never acts on it.
  ExpectShows({
      {"an SGR on top of a code", "@X1Fa~[1mb", kWhiteOnBlue + "a~[1mb" + kReset + "\n"},
      {"it comes back after a line end", "@X1Fa~[1m\r\nb",
       kWhiteOnBlue + "a~[1m" + kReset + "\n" + kWhiteOnBlue + "~[1mb" + kReset + "\n"},
      {"a code ends it", "~[1;31ma@X1Fb\r\nc",
       "~[1;31ma" + kWhiteOnBlue + "b" + kReset + "\n" + kWhiteOnBlue + "c" + kReset + "\n"},
      {"the file's own reset is followed by ours", "~[31ma~[0m", "~[31ma~[0m" + kReset + "\n"},
      {"a sequence alone is reset at the end", "~[31m", "~[31m" + kReset},
      {"a move forward counts its columns", "a~[2Cbc", "a~[2Cb\nc\n", four},
      {"a move to a column", "abc~[1;2Hd", "abc~[1;2Hd\n", four},
      {"a window title shows as text", "~]0;pwned~\\x", "←]0;pwned←\\x\n"},
      {"a query shows as text", "~[6n~[c", "←[6n←[c\n"},
      {"a private mode shows as text", "~[?25l", "←[?25l\n"},
      {"a cut sequence shows as text", "a~[1", "a←[1\n"},
      {"without colours no sequence", "~[1ma~[Kb~]0;t~\\", "ab←]0;t←\\\n", plain},
      {"without colours a move forward is blanks", "a~[2Cb", "a  b\n", plain},
  });
}

// What a terminal does with the shown text, row by row: the columns that
// glyphs, tabs and moves forward take, never past the width; no control
// byte but a line end, a tab and an ESC that starts a passed sequence.
void ExpectRowsWithin(const std::string& shown, int width) {
  int column = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Plain char may be signed, which would make the bytes from 0x80 up negative and fail the
    // control check below.
    auto byte = static_cast<unsigned char>(shown[i]);
    if (byte == '\n') {
      column = 0;
    } else if (byte == '\t') {
      // A tab stops at the last column: at width 7 it goes from column 0 to 6, not 8.
      column = std::min((column / 8 + 1) * 8, width - 1);
    } else if (byte == 0x1B) {
      std::size_t end = shown.find_first_not_of("0123456789;", i + 2);
      ASSERT_EQ(shown[i + 1], '[');
      ASSERT_NE(end, std::string::npos);
      ASSERT_NE(std::string_view("ACGHfmsuBDEFJK").find(shown[end]), std::string_view::npos);
      // An absent number reads as 0 and moves by one, as on a terminal. Other moves are not
      // followed here, since the random pieces hold no other that passes.
      if (shown[end] == 'C')
        column = std::min(column + std::max(1, std::atoi(&shown[i + 2])), width - 1);
      // The loop's own step then skips the final byte, which would otherwise count as a glyph.
      i = end;
    } else {
      ASSERT_GE(byte, 0x20) << "a control byte " << int{byte};
      ASSERT_NE(byte, 0x7F);
      // The glyph █ is three bytes, E2 96 88, but one column; the last two match 10xxxxxx and are
      // not counted.
      if ((byte & 0xC0) != 0x80) ++column;  // a UTF-8 character's first byte
      // The column may equal the width, right after the last cell and before its line feed.
      ASSERT_LE(column, width);
    }
  }
}

// Random files of the pieces that matter, whole sequences and cut ones,
// drawn in narrow and normal widths.
TEST(ShowText, RandomFilesKeepEveryRowWithinTheWidth) {
  std::mt19937 random(19);
  const std::string_view pieces[] = {"@X1F",
                                     "@X8E",
                                     "@X00",
                                     "@XFF",
                                     "@USER@",
                                     "@POS:40@",
                                     "@",
                                     "@X",
                                     " ",
                                     "abc",
                                     "\xDB\xB0",
                                     "\r\n",
                                     "\n",
                                     "\r",
                                     "\t",
                                     "\x1b[1m",
                                     "\x1b[3C",
                                     "\x1b[",
                                     "\x1b]0;t\x07",
                                     "\x1b[6n",
                                     "\x1b[?25l",
                                     "\x01",
                                     "\x1A",
                                     std::string_view("\0", 1)};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 60);
  for (int n = 0; n < 5000; ++n) {
    std::string file;
    for (std::size_t i = length(random); i > 0; --i) file += pieces[pick(random)];
    // Width 1 ends a row at every cell, and 7 is less than one tab stop.
    for (int width : {1, 7, 80}) {
      filter::ShowStyle style;
      style.width = width;
      // Remainders by 2 and by 3 together run through all four pairs of the two switches within
      // any six files.
      style.iceColors = n % 2 == 1;
      style.colors = n % 3 != 0;
      SCOPED_TRACE(testing::PrintToString(file) + " in " + std::to_string(width) + " columns");
      ExpectRowsWithin(filter::ShowText(file, style), width);
      // An ASSERT in the helper leaves only the helper, so the test has to stop itself.
      if (HasFatalFailure()) return;
    }
  }
}

// A SAUCE record: "SAUCE00", title (35), author (20), group (20), then
// the rest of the 128 bytes.
std::string Record(std::string_view title, std::string_view author, std::string_view group) {
  auto field = [](std::string_view text, std::size_t width) {
    std::string f(text);
    // Pads a short text with blanks and cuts a long one, so the fields after it keep their
    // offsets.
    f.resize(width, ' ');
    return f;
  };
  std::string r = "SAUCE00" + field(title, 35) + field(author, 20) + field(group, 20);
  // The fields end at 7 + 35 + 20 + 20 = 82; the other 46 bytes are NUL.
  r.resize(128, '\0');
  return r;
}

TEST(Sauce, TitleAuthorAndGroupInOneLine) {
  struct Case {
    std::string name, file, line;
  };
  std::string nulPadded = Record("", "", "");
  // Replaces five bytes by five, so the record keeps its 128. The title is then "Dawn", a NUL and
  // 30 blanks, and both kinds of padding must be cut.
  nulPadded.replace(7, 5, std::string("Dawn\0", 5));
  // The literal is split before "COMNT" because \x1A would take the C as one more hex digit. The
  // record counts only as the last 128 bytes with an end mark before it, so one more "x" behind
  // it, or no end mark, gives no line.
  const Case cases[] = {
      {"all three", "art\x1A" + Record("Dawn", "Ana", "Ice"),
       "Title: Dawn · Author: Ana · Group: Ice"},
      {"after a comment block",
       "art\x1A"
       "COMNT" +
           std::string(64, ' ') + Record("Dawn", "", ""),
       "Title: Dawn"},
      {"code page 437 in a field", "\x1A" + Record("Caf\x82", "", "\xB0\xB0"),
       "Title: Café · Group: ░░"},
      {"NUL padding", "\x1A" + nulPadded, "Title: Dawn"},
      {"an empty record", "\x1A" + Record("", "", ""),
       "SAUCE record without a title, author or group"},
      {"no record", "art\x1A\n", ""},
      {"a record not at the end", "\x1A" + Record("Dawn", "", "") + "x", ""},
      {"a record in the text, before any end mark", "art" + Record("Dawn", "", ""), ""},
      {"too short", "SAUCE00", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filter::SauceLine(c.file), c.line) << c.name;
}

TEST(Sauce, TheRecordIsNeverShown) {
  // The CR LF has already ended the row when the end mark stops the text, so one line feed is
  // expected.
  std::string file = "@X1Fart\r\n\x1A" + Record("Dawn", "Ana", "Ice");
  EXPECT_EQ(filter::ShowText(file, {}), Esc(kWhiteOnBlue + "art" + kReset + "\n"));
}

}  // namespace
