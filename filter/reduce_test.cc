/*
 * Feeds small files through filter::ReduceInMemory and judges the bytes that come out in two ways.
 * Tables give the exact bytes expected; filter::ShownDifference compares input and output by what
 * they show and gives an empty string where it finds no difference. Some tests also hand it
 * outputs that are wrong on purpose, since a check that saw nothing would pass everywhere else.
 * After the tables, random files are held to the same two ideas: the output shows what the input
 * shows, and cutting the input into pieces changes no byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filter/display_check.h"
#include "filter/filter.h"
#include "platform/dos.h"

namespace {

// Runs a whole file through the reduction, fed in one piece or cut at the
// given offsets.
std::string Reduce(std::string_view file, const std::vector<std::size_t>& cuts = {}) {
  // The pieces are views of the caller's bytes, which must outlive the call to ReduceInMemory.
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts must rise: one that lies before the last cut or past the end is skipped. Equal cuts are
    // kept and give an empty piece, as does a cut at 0, so the reduction also meets pieces without
    // bytes.
    if (cut < from || cut > file.size()) continue;
    pieces.push_back(file.substr(from, cut - from));
    from = cut;
  }
  // The rest goes in even where it is empty, so an empty file is still one piece, of no bytes.
  pieces.push_back(file.substr(from));
  return filter::ReduceInMemory(pieces);
}

// The end goes between lines, not after the last: {"a", "b"} gives "a\r\nb". A final line end
// needs an empty last line, so {"a", ""} gives "a\r\n".
std::string Join(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) all += end;
    all += lines[i];
  }
  return all;
}

// The texts of the tables write a blank as "·" for legibility.
std::string Blanks(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The dot is two bytes in UTF-8. Both are matched together and the second is skipped, so each
    // dot becomes one blank; a lone first byte at the end of the text does not match and is
    // copied.
    if (text.compare(i, 2, "\xC2\xB7") == 0) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Lines without their ends, blanks written as dots; Dotted and Join make the file's bytes of them.
struct LinesCase {
  std::vector<std::string> input;
  std::vector<std::string> output;
};

// Works on its own copy, so the tables stay as written.
std::vector<std::string> Dotted(std::vector<std::string> lines) {
  for (auto& l : lines) l = Blanks(l);
  return lines;
}

// Whole files of lines (no final line end) and the lines they reduce to.
TEST(Reduction, WorkedExamples) {
  // In the second case the second @X07 repeats the colour and goes. The first @X0E has the same
  // background, 0, so the blank after it looks the same without it; the next @X0E supersedes it
  // and stands right before the "!". Where a line ends in such a code, as in "Hello@X07", it moves
  // to the front of the next text, and it is put back where no text follows.
  const std::vector<LinesCase> cases = {
      {{"@X0FThe·next·color·is@X0F·@X03cyan"}, {"@X0FThe·next·color·is·@X03cyan"}},
      {{"@X07Text@X07·more·@X0E·@X0E!"}, {"@X07Text·more··@X0E!"}},
      {{"@X01·@X02·@X03x"}, {"@X01··@X03x"}},
      {{"@X0Fa", "@X01·@X02·@X03x"}, {"@X0Fa", "··@X03x"}},
      {{"@X0FHello@X07", "world"}, {"@X0FHello", "@X07world"}},
      {{"@X0FHello@X07", "@X0Fworld"}, {"@X0FHello", "world"}},
      {{"@X0FHello@X07"}, {"@X0FHello@X07"}},
      {{"@X07", "", "x"}, {"@X07", "", "x"}},
      {{"@X0Fa@X07", "···", "b"}, {"@X0Fa", "@X07···", "b"}},
      {{"A@X0F", "B@X0F", "C"}, {"A@X0F", "B", "C"}},
      {{"A@X0F", "@X07B"}, {"A@X0F", "@X07B"}},
      {{"@X01a@X0F", "@X07B"}, {"@X01a", "@X07B"}},
      {{"@X0F@X0F"}, {"@X0F"}},
      {{"@X0Fa", "@X01\t@X02x"}, {"@X0Fa", "@X01\t@X02x"}},
      {{"@x0F·lower·@X0f·mixed"}, {"@x0F·lower·@X0f·mixed"}},
      {{"@X0Fa", "x@X", "@X1"}, {"@X0Fa", "x@X", "@X1"}},
  };
  for (const auto& c : cases) {
    std::string in = Join(Dotted(c.input));
    SCOPED_TRACE(in);
    EXPECT_EQ(Reduce(in), Join(Dotted(c.output)));
  }
}

// Whole bytes, line ends included, unlike LinesCase; `why` names the case in a failure's trace.
struct FileCase {
  const char* why;
  std::string input;
  std::string output;
};

// Where the plain rules would change what is shown, the reduction keeps it.
TEST(Reduction, KeepsWhatIsShown) {
  // The first digit of a code is the background: @X1F before blanks stays after @X0F (1 against
  // 0), while @X07 goes (0 and 0). The cases about joining guard against making a new code by
  // leaving one out: "@X1@X0F7" without its @X0F would read @X17.
  const std::vector<FileCase> cases = {
      {"a line of any length is whole, a held code in front too",
       "@X0Fa@X07\r\n" + std::string(300, 'b') + "@X0F",
       "@X0Fa\r\n@X07" + std::string(300, 'b') + "@X0F"},
      {"blanks keep the background of the code before them", "@X0Fa@X1F   @X0Fb",
       "@X0Fa@X1F   @X0Fb"},
      {"same background: the blanks look the same without the code", "@X0Fa@X07   @X0Eb",
       "@X0Fa   @X0Eb"},
      {"no blank between: the background cannot show", "@X0Fa@X1F@X0Eb", "@X0Fa@X0Eb"},
      {"save and restore are never left out", "@X07a@X00@X1F   @XFF@XFFb",
       "@X07a@X00@X1F   @XFF@XFFb"},
      {"a code before a save is not superseded by it", "@X07a@X1F@X00b", "@X07a@X1F@X00b"},
      {"after a restore the colour is unknown", "@X07a@XFF@X07b", "@X07a@XFF@X07b"},
      {"after a save the colour is not known: to some it is black on black", "@X07a@X00@X07b",
       "@X07a@X00@X07b"},
      {"a restore ending a line stays: the background it leaves is not known", "@X07a@XFF\r\nb",
       "@X07a@XFF\r\nb"},
      {"a save ending the file is put back", "@X07a@X00", "@X07a@X00"},
      {"dropping would join @X0F@X1 and F7", "@X0F@X1@X0F7", "@X0F@X1@X0F7"},
      {"dropping would join @ and X0F", "@X0Fa@@X0FX0F", "@X0Fa@@X0FX0F"},
      {"dropping would join @X and 0F", "@X0Fa@X@X0F0F", "@X0Fa@X@X0F0F"},
      {"superseding would join @X0 and the next", "@X0Fa@X0@X07@X1Fb", "@X0Fa@X0@X07@X1Fb"},
      {"only 0-9 and A-F are digits of a code, in long text too",
       "@X0F" + std::string(300, 'a') + "@X0Gb@X0Fc@X0g" + std::string(300, 'a'),
       "@X0F" + std::string(300, 'a') + "@X0Gbc@X0g" + std::string(300, 'a')},
      {"a million blanks between codes", "@X0Fa@X07" + std::string(1000000, ' ') + "@X0Eb",
       "@X0Fa" + std::string(1000000, ' ') + "@X0Eb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Reduce(c.input), c.output);
  }
}

// A terminal fills the row a line feed scrolls in with the background in
// force, so a code ending a line moves to the next only when the background
// at the line end stays.
TEST(Reduction, KeepsTheBackgroundAtEveryLineEnd) {
  // "@X17" after "@X1F" leaves background 1 as it was, so it may cross the line end, where @X1E
  // supersedes it. "@X07" would change 1 to 0 and so must stay before the line end, even though
  // the next line starts with a code of its own.
  const std::vector<FileCase> cases = {
      {"another background stays before the line end", "@X1Fab@X07\r\n@X1Fcd\r\n",
       "@X1Fab@X07\r\n@X1Fcd\r\n"},
      {"the first code of a file leaves a background not known before", "@X7C@X7C\r\n@X1Fx",
       "@X7C\r\n@X1Fx"},
      {"the same background: carried and superseded", "@X1Fab@X17\r\n@X1Ecd", "@X1Fab\r\n@X1Ecd"},
      {"the same background: carried over empty lines", "@X1Fa@X17\r\n\r\nb", "@X1Fa\r\n\r\n@X17b"},
      {"a save ending a line stays", "@X07a@X00\r\nb", "@X07a@X00\r\nb"},
      {"a lone CR is a line end too", "@X1Fa@X07\r@X1Fb", "@X1Fa@X07\r\n@X1Fb"},
      {"a code after blanks stays where it is", "@X1Fa@X07  \r\nb", "@X1Fa@X07  \r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Reduce(c.input), c.output);
    // A second check, apart from the table: an expected output written wrongly, so that it shows
    // something else, fails here even if the reduction gives just those bytes.
    EXPECT_EQ(filter::ShownDifference(c.input, c.output), "");
  }
  // What moving the code would have made of the first two: another fill.
  EXPECT_NE(filter::ShownDifference("@X1Fab@X07\r\n@X1Fcd\r\n", "@X1Fab\r\ncd\r\n"), "");
  EXPECT_NE(filter::ShownDifference("@X7C@X7C\r\n@X1Fx", "\r\n@X7C@X1Fx"), "");
}

// Where displayers read a file differently, the colour after it is not
// known and the next code stays: escape sequences, codes in lower case,
// codes whose '@' may close a macro; and no code is left out that would
// join its neighbours into one of those.
TEST(Reduction, KeepsWhatDisplayersReadDifferently) {
  // When adding cases, mind that a \x escape takes in every hex digit after it: "\x1b[0m" ends at
  // the bracket, but "\x1b" directly before a letter from a to f needs the literal split in two.
  const std::vector<FileCase> cases = {
      {"a reset between equal codes", "@X1Fa\x1b[0m@X1Fb\r\n", "@X1Fa\x1b[0m@X1Fb\r\n"},
      {"a repeat before an escape sequence still goes", "@X1Fa@X1F\x1b[1mb", "@X1Fa\x1b[1mb"},
      {"after a code the colour is known again", "\x1b[0m@X1Fa@X1Fb", "\x1b[0m@X1Fab"},
      {"a code that may close a macro", "@X1FName: @USER@X1F!", "@X1FName: @USER@X1F!"},
      {"and the colour after it is not known", "@X07Name: @USER@X1F!@X1Fx",
       "@X07Name: @USER@X1F!@X1Fx"},
      {"a code inside a macro's name", "@X1F@USE@X1FR@", "@X1F@USE@X1FR@"},
      {"a format after the name", "@X1Fa@USER:30C@X1Fb", "@X1Fa@USER:30C@X1Fb"},
      {"a blank ends a macro's name", "@X1Fa@USER @X1Fb", "@X1Fa@USER b"},
      {"a code before the text C", "@X1CC@X1Fd@X1Fe", "@X1CC@X1Fde"},
      {"a code in lower case", "@X1Fab@x07@X1Fcd", "@X1Fab@x07@X1Fcd"},
      {"lower-case digits", "@X1Fa@X1f@X1Fb", "@X1Fa@X1f@X1Fb"},
      {"dropping would join @x and 07", "@X1Fa@x@X1F07", "@X1Fa@x@X1F07"},
      {"dropping would join @Xa and 7", "@X1Fa@Xa@X1F7", "@X1Fa@Xa@X1F7"},
      {"a code before a restore is not superseded by it", "@X07a@X0F@XFFb", "@X07a@X0F@XFFb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Reduce(c.input), c.output);
    EXPECT_EQ(filter::ShownDifference(c.input, c.output), "");
  }
  // What leaving the code out would have shown.
  const std::vector<std::pair<std::string, std::string>> changed = {
      {"@X1Fa\x1b[0m@X1Fb\r\n", "@X1Fa\x1b[0mb\r\n"},
      {"@X07Name: @USER@X1F!", "@X07Name: @USER!"},
      {"@X07Name: @USER@X1F!@X1Fx", "@X07Name: @USER@X1F!x"},
      {"@X1F@USE@X1FR@", "@X1F@USER@"},
      {"@X1Fab@x07@X1Fcd", "@X1Fab@x07cd"},
      {"@X1Fa@x@X1F07", "@X1Fa@x07"},
      {"@X07a@X00@X07b", "@X07a@X00b"},
      {"@X07a@X0F@XFFb", "@X07a@XFFb"},
  };
  for (const auto& [input, output] : changed) {
    // PrintToString writes control bytes as escapes, so an ESC or a CR in a case cannot disturb
    // the terminal that shows the failure.
    SCOPED_TRACE(testing::PrintToString(output));
    EXPECT_NE(filter::ShownDifference(input, output), "");
  }
}

// A lone CR comes out as CR LF and a lone LF as plain text. From the end mark on, nothing is
// reduced, not even repeated codes. A held code must be settled before the end: in "@X07a@X0F\r\n"
// it goes back before the line end, but with "@X07" following, that code supersedes it and then
// repeats the colour, so both go.
TEST(Reduction, LineEndsAndTheEndMark) {
  const std::vector<FileCase> cases = {
      {"empty file", "", ""},
      {"CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"CR alone ends a line", "a\rb\r", "a\r\nb\r\n"},
      {"a lone LF is ordinary", "a\nb\n", "a\nb\n"},
      {"no final line end", "a\r\nb", "a\r\nb"},
      {"empty lines", "\r\n\r\n", "\r\n\r\n"},
      {"CR, LF, LF: the second LF is text", "a\r\n\nb", "a\r\n\nb"},
      {"end mark first", "\x1a@X07@X07", "\x1a@X07@X07"},
      {"end mark with a tail kept as it is", "@X07a@X07\r\n\x1a\nSAUCE00@X07@X07",
       "@X07a\r\n\x1a\nSAUCE00@X07@X07"},
      {"held code before the end mark", "@X07a@X0F\x1a tail", "@X07a@X0F\x1a tail"},
      {"held code and the last line end", "@X07a@X0F\r\n", "@X07a@X0F\r\n"},
      {"held code repeating the colour is dropped", "@X07a@X0F\r\n@X07", "@X07a\r\n"},
      {"incomplete code at the end", "@X0Fa@X0", "@X0Fa@X0"},
      {"only codes", "@X07@X07@X0F@X0F\r\n@X0F", "@X07\r\n@X0F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Reduce(c.input), c.output);
  }
}

// Many pieces are fragments, so that codes also arise across their joins: "@X", "0" and "F" make
// @X0F. The single blank is listed twice and so is picked twice as often. Zero pieces are allowed,
// which gives empty files.
std::string RandomFile(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "@X0F", "@X07", "@X1F", "@X17", "@X10",   "@X00", "@XFF",   "@X0E", "@X",
      "@X0",  "@",    "X",    "0",    "F",      "7",    " ",      " ",    "  ",
      "a",    "b",    "\r\n", "\r",   "\n",     "\t",   "@x0F",   "@X0f", "@x",
      "f",    "U",    ":",    "@U",   "@USER@", "\x1b", "\x1b[0m"};
  // Both bounds are included, hence the size less one.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::string file;
  int n = length(rng);
  for (int i = 0; i < n; ++i) file += pieces[pick(rng)];
  // About one file in eight gets an end mark with a code behind it, which must come through
  // untouched.
  if (rng() % 8 == 0) file += "\x1a@X07\r\n";
  return file;
}

std::vector<std::size_t> RandomCuts(std::mt19937& rng, std::size_t size) {
  std::vector<std::size_t> cuts;
  // Both 0 and the size can be drawn, so empty first and last pieces occur; for an empty file the
  // range is just 0.
  std::uniform_int_distribution<std::size_t> at(0, size);
  int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) cuts.push_back(at(rng));
  // Reduce skips a cut that goes back, so unsorted ones would be lost.
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

TEST(Reduction, ShowsWhatTheInputShows) {
  // The seed is fixed, so a failing round comes back on the next run. The distributions may draw
  // other values under another standard library, and so give other files.
  std::mt19937 rng(20261223);
  for (int round = 0; round < 50000; ++round) {
    std::string input = RandomFile(rng);
    SCOPED_TRACE(testing::PrintToString(input));
    std::string output = Reduce(input);
    EXPECT_EQ(filter::ShownDifference(input, output), "");
    // An EXPECT does not end the test; without this a broken rule could be reported for thousands
    // of files.
    if (testing::Test::HasFailure()) return;
  }
}

// Codes, line ends and macros may be cut anywhere, so what the reduction has seen of them must
// carry over from piece to piece. This compares the reduction with itself and cannot tell whether
// the bytes are right; the tests before it do that.
TEST(Reduction, PiecesGiveTheSameAsTheWhole) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string input = RandomFile(rng);
    auto cuts = RandomCuts(rng, input.size());
    SCOPED_TRACE(testing::PrintToString(input));
    ASSERT_EQ(Reduce(input, cuts), Reduce(input));
  }
}

// A SAUCE record of 128 bytes whose FileSize is the given value.
std::string Sauce(std::uint32_t fileSize) {
  // 7 bytes and 121 blanks make the 128.
  std::string record = "SAUCE00" + std::string(121, ' ');
  // Low byte first, at bytes 90 to 93: 300 is 0x12C and is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) record[90 + i] = static_cast<char>(fileSize >> (8 * i));
  return record;
}

// A SAUCE record's FileSize follows the text when it gave its size; every
// other byte of the tail comes through as it was, in pieces of any size.
TEST(Reduction, SauceFileSizeFollowsTheText) {
  const std::string text = "@X07a@X07b\r\n";  // 12 bytes, 8 cleaned
  // The block puts 69 bytes between the end mark and the record, so the record has to be found
  // from the end of the file, not right behind the mark.
  const std::string comment = "COMNT" + std::string(64, 'c');
  const std::vector<FileCase> cases = {
      {"the record after the end mark", text + "\x1a" + Sauce(12), "@X07ab\r\n\x1a" + Sauce(8)},
      {"a comment block between", text + "\x1a" + comment + Sauce(12),
       "@X07ab\r\n\x1a" + comment + Sauce(8)},
      {"another FileSize stays", text + "\x1a" + Sauce(11), "@X07ab\r\n\x1a" + Sauce(11)},
      {"a text that grows: a lone CR gains an LF", "a\rb\x1a" + Sauce(3), "a\r\nb\x1a" + Sauce(4)},
      {"no record at the very end", text + "\x1a" + Sauce(12) + "x",
       "@X07ab\r\n\x1a" + Sauce(12) + "x"},
      {"too short for a record", text + "\x1aSAUCE00", "@X07ab\r\n\x1aSAUCE00"},
      {"a record before the end mark is text", text + Sauce(12), "@X07ab\r\n" + Sauce(12)},
      {"a long tail", text + "\x1a" + std::string(100000, 't') + Sauce(12),
       "@X07ab\r\n\x1a" + std::string(100000, 't') + Sauce(8)},
  };
  std::mt19937 rng(128);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Reduce(c.input), c.output);
    EXPECT_EQ(Reduce(c.input, RandomCuts(rng, c.input.size())), c.output);
    // A cut before every byte: after an empty first piece each piece is one byte, so the record
    // never arrives whole and its FileSize must wait until the file has ended.
    std::vector<std::size_t> everyByte(c.input.size());
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
    EXPECT_EQ(Reduce(c.input, everyByte), c.output);
    EXPECT_EQ(filter::ShownDifference(c.input, c.output), "");
  }
  // The model sees a FileSize that did not follow, or one that changed.
  EXPECT_NE(filter::ShownDifference(text + "\x1a" + Sauce(12), "@X07ab\r\n\x1a" + Sauce(12)), "");
  // 11 was not the size of the 12-byte text, so changing it counts as a difference even though 8
  // is the size of the cleaned text.
  EXPECT_NE(filter::ShownDifference(text + "\x1a" + Sauce(11), "@X07ab\r\n\x1a" + Sauce(8)), "");
}

TEST(Reduction, CountsLines) {
  // A line counts at its CR, with or without an LF, and a last line without an end counts if it
  // has text. A lone LF ends no line, so "a\nb\n" is one, and line ends after the end mark add
  // nothing.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0},       {"a", 1},      {"a\r\n", 1},
      {"\r\n", 1},   {"a\r\nb", 2}, {"a\rb\r", 2},
      {"a\nb\n", 1}, {"\x1a", 0},   {"a\r\n\x1a\r\n\r\n", 1}};
  for (const auto& [input, lines] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    // A new filter for each case, so that no count carries over; ReduceInMemory leaves its final
    // state there.
    filter::ColorCodeFilter f;
    filter::ReduceInMemory({input}, &f);
    EXPECT_EQ(f.lineCount, lines);
  }
}

}  // namespace
