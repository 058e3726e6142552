/*
 * Checks the comparison of two display files as pictures, then uses it to check the cleaning of
 * files. Hand-written pairs pin the exact message for the first difference, and the empty string
 * for pictures that match. Random files and sample files then go through ReduceInMemory, and the
 * result must show as the file did. Those last tests mean something only while the pairs hold,
 * since a comparison that missed differences would pass them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "filter/display_check.h"
#include "filter/filter.h"

namespace {

// The files a and b are raw bytes. The expected message has a's side left of the slash and b's
// right, and is empty when both show the same.
struct PairCase {
  std::string name, a, b, difference;
};

TEST(PictureDifference, FindsTheFirstDifferenceWhereTheCallerSeesIt) {
  // Fills the default width exactly, so the next cell opens row 2. A CR LF there ends the still
  // empty row 2, which puts the next letter in row 3.
  const std::string row80(80, 'x');
  // Columns count drawn cells, not bytes: @X1F takes none, but the four bytes of an ESC [0m take
  // one each, so the b after it is in column 6. A message in brackets names another reading of the
  // codes that tells the files apart: the c after @XFF is white on blue if that code restores,
  // yellow on red if it does nothing.
  const PairCase cases[] = {
      {"one cell", "@X1Fab", "@X1Fac", "row 1, column 2: 'b' white on blue / 'c' white on blue"},
      {"a foreground", "@X1FA", "@X10A", "row 1, column 1: 'A' white on blue / 'A' black on blue"},
      {"a blank's background", "@X1F x", "@X0F x", "row 1, column 1: ' ' on blue / ' ' on black"},
      {"a blinking background", "@X8F ", "@X0F ",
       "row 1, column 1: ' ' on blinking black / ' ' on black"},
      {"a line end's background", "@X1Fab@X07\r\n@X1Fcd\r\n", "@X1Fab\r\ncd\r\n",
       "row 1, column 3: a line end on black / a line end on blue"},
      {"a lone LF's background", "@X1Fab@X07\n@X1Fcd", "@X1Fab\n@X1Fcd",
       "row 1, column 3: a line end on black / a line end on blue"},
      {"the final colour", "ab@X1F", "ab",
       "the colour left at the end: white on blue / the caller's colours"},
      {"more text", "ab", "abc",
       "row 1, column 3: the end of the text / 'c' in the caller's colours"},
      {"a last line end", "ab\r\n", "ab",
       "row 1, column 3: a line end in the caller's colours / the end of the text"},
      {"code page 437", "\xDB", "\xB2",
       "row 1, column 1: '█' in the caller's colours / '▓' in the caller's colours"},
      {"rows wrap at 80 columns", row80 + "xa", row80 + "xb",
       "row 2, column 2: 'a' in the caller's colours / 'b' in the caller's colours"},
      {"a full row and a line end leave an empty row", row80 + "\r\nA", row80 + "\r\nB",
       "row 3, column 1: 'A' in the caller's colours / 'B' in the caller's colours"},
      {"save and restore against the colours they give", "@X1Fa@X00@X4Eb@XFFc", "@X1Fa@X4Eb@X1Fc",
       "row 1, column 3: 'c' yellow on red / 'c' white on blue (on a displayer that reads @XFF as "
       "restoring nothing)"},
      {"a reset by an escape sequence", "@X1Fa\x1b[0m@X1Fb", "@X1Fa\x1b[0mb",
       "row 1, column 6: 'b' white on blue / 'b' in the colours of escape sequence 1"},
      {"a code in lower case", "@X1Fab@x07@X1Fcd", "@X1Fab@x07cd",
       "row 1, column 3: 'c' white on blue / 'c' grey on black (on a displayer that reads codes in "
       "lower case as colours)"},
      {"a macro's closing at sign", "@X1FName: @USER@X1F!", "@X1FName: @USER!",
       "row 1, column 12: '@' white on blue / '!' white on blue (on a displayer that reads @NAME@ "
       "as a macro)"},
      {"a lone LF ends a row", "a\nb", "a\nc",
       "row 2, column 1: 'b' in the caller's colours / 'c' in the caller's colours"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter::PictureDifference(c.a, c.b), c.difference) << c.name;
  }
}

TEST(PictureDifference, WhatShowsTheSameIsTheSame) {
  // A blank has no visible foreground, so @X1E before two blanks changes nothing against @X1F:
  // both give background 1.
  const PairCase cases[] = {
      {"the same bytes", "@X1Fab\r\n", "@X1Fab\r\n", ""},
      {"a repeated code", "@X1Fa@X1Fb", "@X1Fab", ""},
      {"a code followed only by blanks and a code", "@X1Fa@X1E  @X1Cb", "@X1Fa  @X1Cb", ""},
      {"a blank's foreground", "@X1F @X1Ea", "@X1E a", ""},
      {"what follows the end mark", "ab\x1Ax", "ab\x1Ay", ""},
      {"the width of wide art", std::string(100, 'x'), std::string(100, 'x'), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter::PictureDifference(c.a, c.b), c.difference) << c.name;
  }
}

TEST(PictureDifference, WideArtCountsItsOwnWidth) {
  // Wrapped at 80, the last letter would be in row 2, column 21; a width of 160 keeps it in row 1.
  std::string a = std::string(100, 'x') + "a", b = std::string(100, 'x') + "b";
  EXPECT_EQ(filter::PictureDifference(a, b, 160),
            "row 1, column 101: 'a' in the caller's colours / 'b' in the caller's colours");
}

// Every file shows the same picture as its cleaned form, also where the
// picture holds what the reduction's own model leaves aside (lone LFs).
TEST(PictureDifference, EveryGeneratedFileShowsAsItsCleanedForm) {
  std::mt19937 random(19);
  // The cut codes "@X" and "@" can land right before a whole code, and \x1A ends the text at a
  // random point.
  const std::string_view pieces[] = {"@X1F", "@X07", "@X4E", "@X00", "@XFF", " ", "  ",
                                     "a",    "\r\n", "\n",   "\r",   "@X",   "@", "\x1A"};
  // Both bounds are inclusive, hence the minus one; a length of 0 tries the empty file.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 40);
  for (int n = 0; n < 20000; ++n) {
    std::string file;
    for (std::size_t i = length(random); i > 0; --i) file += pieces[pick(random)];
    std::string cleaned = filter::ReduceInMemory({file});
    ASSERT_EQ(filter::PictureDifference(file, cleaned), "") << testing::PrintToString(file);
  }
}

// The real display files beside the project, when they are there.
TEST(PictureDifference, EverySampleShowsAsItsCleanedForm) {
  std::filesystem::path samples = KROMT_SHARED_SAMPLES;
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << samples << " is absent";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    // Text mode could turn CR LF into LF on some hosts, and the comparison needs the file's own
    // bytes.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    // An empty file sets the stream's fail bit here, but str() still gives the empty string that
    // is wanted.
    bytes << in.rdbuf();
    std::string file = bytes.str(), cleaned = filter::ReduceInMemory({file});
    EXPECT_EQ(filter::PictureDifference(file, cleaned), "") << entry.path();
    ++files;
  }
  // A directory without entries would otherwise pass with nothing compared.
  EXPECT_GT(files, 0);
}

}  // namespace
