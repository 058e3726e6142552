// Long texts through the reduction. Settled text in pieces of a hundred
// bytes or more takes a faster road than text fed a few bytes at a time, so
// the same file fed whole, byte by byte and in random cuts must come out the
// same, and show what it showed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "filter/block_kernel.h"
#include "filter/display_check.h"

namespace {

// Display text as it comes: mostly codes before words and line ends, now and
// then what the faster road must hand back (blanks after a code, adjacent
// codes, a lone CR, stray '@', save and restore, text that could join into a
// code when one is left out) and a long run without a code.
std::string LongFile(std::mt19937& rng) {
  static const std::vector<std::string> rare = {
      "@X07 ", "@X0F@X07",   "\r", "@",       "@X",     "@X0",      "@X0F", "@@X0F", "@X00",
      "@XFF",  "@X1F  @X1E", "X",  "0",       "7",      "9 ",       "\n",   "\t",    "@x0F",
      "@X0f",  "\r\n\r\n",   "  ", "\x1b[0m", "@USER@", "@POS:40@", "@X1f", "a@b"};
  static const char digits[] = "0123456789ABCDEF";
  std::string file;
  std::size_t size = 1000 + rng() % 60000;
  while (file.size() < size) {
    auto pick = rng() % 100;
    if (pick < 60) {
      // The same few colours again and again, so many codes repeat one.
      file += "@X";
      file += digits[rng() % 2];
      file += digits[rng() % 3 + 5];
      file += static_cast<char>('a' + rng() % 26);
    } else if (pick < 80) {
      file += static_cast<char>('a' + rng() % 26);
    } else if (pick < 90) {
      file += "\r\n";
    } else if (pick < 99) {
      file += rare[rng() % rare.size()];
    } else if (rng() % 10 == 0) {
      file += std::string(40000 + rng() % 40000, 'w');
    }
  }
  if (rng() % 8 == 0) {
    // A line end, the end mark and a long tail that must come through as it is.
    if (rng() % 2 == 0) file += "\r\n";
    file += "\x1a@X07@X07\r\n" + std::string(300, 't') + "@X07@X07";
  }
  return file;
}

std::vector<std::string_view> Bytes(std::string_view file) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < file.size(); ++i) pieces.push_back(file.substr(i, 1));
  return pieces;
}

std::vector<std::string_view> Cuts(std::mt19937& rng, std::string_view file) {
  std::vector<std::string_view> pieces;
  while (!file.empty()) {
    std::size_t n = std::min<std::size_t>(file.size(), 1 + rng() % 3000);
    pieces.push_back(file.substr(0, n));
    file.remove_prefix(n);
  }
  return pieces;
}

// The state after the whole file: the colours and the count of lines.
filter::ColorCodeFilter StateAfter(const std::vector<std::string_view>& pieces) {
  filter::ColorCodeFilter f;
  filter::ReduceInMemory(pieces, &f);
  return f;
}

TEST(LongReduction, WholeBytesAndCutsAgreeAndShowTheSame) {
  std::mt19937 rng(1213);
  for (int round = 0; round < 300; ++round) {
    std::string input = LongFile(rng);
    SCOPED_TRACE("round " + std::to_string(round));
    std::string whole = filter::ReduceInMemory({input});
    ASSERT_EQ(whole, filter::ReduceInMemory(Bytes(input)));
    ASSERT_EQ(whole, filter::ReduceInMemory(Cuts(rng, input)));
    ASSERT_EQ(filter::ShownDifference(input, whole), "");
    filter::ColorCodeFilter a = StateAfter({input}), b = StateAfter(Bytes(input));
    ASSERT_EQ(a.lineCount, b.lineCount);
    ASSERT_EQ(a.currentColor, b.currentColor);
    ASSERT_EQ(a.previousColor, b.previousColor);
  }
}

// The block kernels, the scalar road apart: it has none.
constexpr filter::Kernel kBlockKernels[] = {filter::Kernel::Avx512};

// The blocks with codes each kernel decided in the agreement checks below:
// a kernel that declines every block would agree with the scalar road too.
std::map<filter::Kernel, std::int64_t> gDecided;

// The scalar road against the byte-wise scanner (the text fed a byte at a
// time), its masks found 16 and 32 bytes at a time (where the machine can),
// then every block kernel the machine can run against the scalar road: the
// same bytes and the same count of lines, whole and in cuts.
void ExpectKernelsAgree(std::string_view input, std::mt19937& rng) {
  filter::UseKernel(filter::Kernel::Scalar);
  std::string scalar = filter::ReduceInMemory(Bytes(input));
  std::int64_t lines = StateAfter(Bytes(input)).lineCount;
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "scalar, wide masks" : "scalar");
    filter::UseWideMasks(wide);
    ASSERT_EQ(filter::ReduceInMemory({input}), scalar);
    ASSERT_EQ(StateAfter({input}).lineCount, lines);
  }
  for (filter::Kernel kernel : kBlockKernels) {
    if (!filter::KernelRuns(kernel)) continue;
    SCOPED_TRACE(std::string(filter::KernelName(kernel)));
    filter::UseKernel(kernel);
    filter::ColorCodeFilter after;
    ASSERT_EQ(filter::ReduceInMemory({input}, &after), scalar);
    ASSERT_EQ(filter::ReduceInMemory(Cuts(rng, input)), scalar);
    ASSERT_EQ(after.lineCount, lines);
    gDecided[kernel] += after.kernelBlocks;
  }
  filter::UseKernel(filter::Kernel::Scalar);
}

// After a test of agreement: each kernel that ran decided blocks itself.
void ExpectEveryKernelDecided() {
  for (filter::Kernel kernel : kBlockKernels) {
    if (!filter::KernelRuns(kernel)) continue;
    EXPECT_GT(gDecided[kernel], 0) << filter::KernelName(kernel) << " decided no block";
  }
  gDecided.clear();
}

TEST(LongReduction, EveryKernelGivesTheScalarBytes) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectKernelsAgree(LongFile(rng), rng);
  }
  ExpectEveryKernelDecided();
}

// Text of the kinds a kernel is meant to settle, so a kernel declines none
// of its blocks and decides nearly all of them (a window's last bytes, less
// than a block, go to the scalar walk): codes before text, blanks, another
// code, an '@' and a line end it may not move past.
std::string SettledText(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "@X1Fmenu",  "@X07text",      "@X07again",  "@X1Email@host", "@X00save",
      "@XFFback",  "word",          "\r\n",       "@X4Fx\r\n",     "@X1F   @X1Ebar",
      "@X07@X1Fx", "@X1Fa@X4F\r\n", "@X1F  \r\n", "@X07 @x@X1Fz"};
  std::string file;
  while (file.size() < (3u << 20)) file += words[rng() % words.size()];
  return file;
}

class KernelDecides : public testing::TestWithParam<filter::Kernel> {};

// The file reduced by the kernel, which gives the scalar road's bytes; the
// state after it, with the blocks the kernel decided and declined.
filter::ColorCodeFilter ReducedByKernel(filter::Kernel kernel, const std::string& file) {
  filter::UseKernel(filter::Kernel::Scalar);
  std::string scalar = filter::ReduceInMemory({file});
  filter::UseKernel(kernel);
  filter::ColorCodeFilter after;
  EXPECT_EQ(filter::ReduceInMemory({file}, &after), scalar);
  filter::UseKernel(filter::Kernel::Scalar);
  return after;
}

TEST_P(KernelDecides, TheBlocksItIsMeantTo) {
  filter::Kernel kernel = GetParam();
  if (!filter::KernelRuns(kernel)) {
    GTEST_SKIP() << "this machine cannot run the " << filter::KernelName(kernel) << " kernel";
  }
  std::mt19937 rng(5);
  std::string file = SettledText(rng);
  filter::ColorCodeFilter after = ReducedByKernel(kernel, file);
  std::int64_t blocks = static_cast<std::int64_t>(file.size()) / filter::kBlock;
  EXPECT_EQ(after.declinedBlocks, 0);
  EXPECT_GE(after.kernelBlocks * 10, blocks * 9) << "of " << blocks << " blocks";
}

// Text dense with codes among blanks, plain '@', macros, escape sequences
// and codes in lower case, without what only the walk takes (a lone CR, the
// end mark, a code before a line end): the kernel decides nearly all of it.
TEST_P(KernelDecides, DenseTextToo) {
  filter::Kernel kernel = GetParam();
  if (!filter::KernelRuns(kernel)) {
    GTEST_SKIP() << "this machine cannot run the " << filter::KernelName(kernel) << " kernel";
  }
  static const std::vector<std::string> pieces = {
      "@X1F", "@X07", "@X1E", "@X1F",   " ",      "  ", "@",    "@X",   "@X1",  "@x1F",
      "@X1f", "@@",   "@AB",  "@POS:4", "\x1b[m", "a",  "@X00", "@XFF", "a\r\n"};
  std::mt19937 rng(6);
  std::string file;
  while (file.size() < (1u << 20)) file += pieces[rng() % pieces.size()];
  filter::ColorCodeFilter after = ReducedByKernel(kernel, file);
  std::int64_t blocks = static_cast<std::int64_t>(file.size()) / filter::kBlock;
  EXPECT_GE(after.kernelBlocks * 10, blocks * 8) << "of " << blocks << " blocks";
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelDecides, testing::ValuesIn(kBlockKernels),
                         [](const testing::TestParamInfo<filter::Kernel>& kernel) {
                           return std::string(filter::KernelName(kernel.param));
                         });

// What a kernel must hand on or settle itself, at every place in a block:
// a code cut by the block's end, left out or kept; "@X00" and "@XFF"
// between codes; text before a code that could join into one; a line end
// that is not CR LF; a code before blanks, another code or the end mark;
// an escape sequence, a macro, a code in lower case, a plain '@'.
TEST(LongReduction, KernelsAgreeWhereverACaseFallsInABlock) {
  const std::vector<std::string> cases = {
      "@X07a@X07b",
      "@X07ab@X1Fc",
      "@X00x@X07y@XFFz@X07w",
      "@@X07q",
      "@X@X07q",
      "@X0@X07q",
      "5@X07q",
      "X@X07q",
      "@X07\r\n@X07a",
      "@X07\r\r\n",
      "a\n@X07\n",
      "@X07 @X07a",
      "@X07@X08a",
      "@X07\x1atail@X07",
      "@X07\r\n\x1a@X07",
      "@X07ab\r\n\x1a",
      // Near-codes whose digits lie just past a code's ranges.
      "@X1Ga@X1Gb",
      "@XG1a@XG1b",
      "@X1:a@X1:b",
      "@X/1a@X/1b",
      "@X@1a@X@1b",
      // What follows a code after its blanks, which may lie in the next block.
      "@X17  @X1Fa",
      "@X1F  @X07a",
      "@X1F@X00a",
      // After a save or a restore no colour is known, so none is superseded.
      "@X00a@X07 @X1Fb",
      "@XFFa@X07  @X0Fb",
      "@@X1F@X1Ea",
      "@@X0F@X0F\r\nb",
      "@X17@X1F\r\na",
      "@X4F\r\n@X07a",
      "@X0F\r\n@X05b",
      "@X1F  \r\n",
      "@X1F @@X",
      "@X1F" + std::string(70, ' ') + "@X07a",
      "@XFF@X1F@X1Ea",
      "@X07@X07 \x1a",
      // Codes that supersede one another within a block, across blanks or
      // right away, and those that keep their backgrounds apart.
      "@X07@X1F   @X1Ea",
      "@X17 @X1F  @X1E @X0Fa",
      "@X1F @X27  @X1Ea",
      "@X0F@X0F@X0Fa",
      "@X1F @X1F@X2F  @X2Ea",
      "x@X@X1F@X07a",
      "@X1F  \r\n@X1Ea",
      "@X1F  \ra",
      // A code that ends a line and moves to the front of the next one.
      "@X1Fa@X17\r\nb",
      "@X1Fa@X17\r\n@X07b",
      "@X1Fa@X17\r\n  @X18b",
      "@X1Fa@X17\r\n\r\nb",
      "@X1Fa@X17\r\n@X1Fb",
      "@X1Fa@X17\r\n\x1a",
      "@@X1F@X17\r\n@X1Fb @X1E\r\n",
      // A code kept so as not to forge one, then codes right after it.
      "@@X1F@X1Fa",
      "@@X1F@X00a",
      "@@X1F@X1F @X1Ea",
      "@@X1F@X07@X1F\r\nb",
      "@@X1F@X1F\r\n@X1Eb",
      // The same where the code and another follow in one block.
      "@x@X07q@X07r",
      "@x1@X07q@X1Fr",
      "@xa@X07q@X07r\r\n@X07s",
      // Where displayers read a file differently.
      "\x1b[0m@X07a",
      "@X07\x1b[1m@X07a",
      "@X07 \x1b[1m@X07a",
      "@USER@X07a",
      "@AB@X07X@X07",
      "@x07@X07a",
      "@X0f@X07a",
      "a@b@X07c@X07d",
      "@X07@X00@X07a",
      "@X07@XFF@X07a",
      "@X1F  @XFFa",
      "@X1F@x@X1F07",
      "@X1F@" + std::string(70, 'N') + "@X1Fa",
      "@X1F@N@X1F\x1b@X1Fa",
      "@N@x1F@X1F\r\n@X1Fa",
      // A macro's name, which may run into the next block, and the code
      // that closes it; what ends a name first.
      "@X1F@ABCDEFGHIJKLMNOPQRST@X1Fa",
      "@X1F@X1@X1Fa",
      "@X1F@X@X1F@X1Fa",
      "@X1F@POS:40@X1F@X1Fa",
      "@X1F@AB@x1F@X1Fa",
      "@X1F@AB CD@X1Fa",
      "@X1F@AB\r\n@X1Fa",
      "@X1F@AB\x1b@X1Fa",
      "@X1F@ABa@X1Fa",
      "@X1F@@@X1F@X1Fa",
      "@X1F@X1F@X1F  @X1F@@X1Fa",
      "@X1F@" + std::string(140, 'N') + "@X1Fa",
      // After an ESC, a code in lower case or one that closes a macro no
      // colour is known, in the same block or a later one.
      "@X07\x1b[1m" + std::string(64, 'e') + "@X07a",
      "@X1Fa@x1Fb@X1Fc@X1F d",
      "@X1F@AB@X1F@X1F @X1Fe",
      // A code before a lone CR that may move, with an '@' before it that
      // starts no code; a code superseded by one that saves after it.
      "a@b@X1Fa@X17\rb",
      "a@b@X1F@X17 @X00 @X1Fc",
      // Codes dense with blanks and near-codes, each decided by what follows.
      "@X1F @X1E@X07  @X07@X1F\r\n@X1F@X",
      "@X07@X1F@X1F@X1E @X1E@X07@X07@@X07",
      "@X1E  @X1F@X00@X1F@XFF@X1F@X1Fq",
  };
  std::mt19937 rng(99);
  for (const std::string& c : cases) {
    for (std::size_t shift = 0; shift < 70; ++shift) {
      SCOPED_TRACE("\"" + c + "\" at " + std::to_string(shift));
      std::string file = "@X07" + std::string(300, 'p') + std::string(shift, 'q');
      for (int i = 0; i < 4; ++i) file += c + std::string(60, 'r');
      ExpectKernelsAgree(file, rng);
    }
  }
  ExpectEveryKernelDecided();
}

// The plain-text skips read text a block (the walk) or four blocks (a
// kernel) at a time and look one and two bytes past such a stride for the
// LF and the end mark after a CR: a CR LF that ends a stride with the end
// mark at the start of the next, a CR whose LF would be the next block's
// first byte, and the like, wherever a stride begins.
TEST(LongReduction, KernelsAgreeWhereAPlainStrideEnds) {
  static const char* const ends[] = {"\r\n\x1a",     "\r\n@X07\x1a", "\r\r\n@X07a",
                                     "\r\n\r\n\x1a", "\r\x1a",       "\rq"};
  std::mt19937 rng(17);
  for (const char* end : ends) {
    for (std::size_t shift = 0; shift < 520; ++shift) {
      SCOPED_TRACE("after " + std::to_string(shift));
      std::string file = "@X1Fa" + std::string(shift, 'p') + end + std::string(300, 't');
      ExpectKernelsAgree(file, rng);
    }
  }
  ExpectEveryKernelDecided();
}

// A window also ends where the output buffer is full, anywhere in the text,
// and the next one starts there with the reduced text before it in the
// tail: "@X" there and a digit and a code in the next window's first bytes
// still keep the code that leaving out would join to them. Now and then a
// run of plain text gives the kernel blocks of its own.
TEST(LongReduction, KernelsAgreeWhereAWindowStartsInTheText) {
  static const std::string pieces[] = {"@X5@X07A", "@X07c", "@X@X07AB", "@X07d",
                                       "@X1E" + std::string(150, 't')};
  std::mt19937 rng(31);
  for (int shift = 0; shift < 12; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::string file = "@X07" + std::string(shift, 'a');
    while (file.size() < (1200u << 10)) file += pieces[rng() % 5];
    ExpectKernelsAgree(file, rng);
  }
  ExpectEveryKernelDecided();
}

// Text nearly all codes and near-codes, so most blocks hold a dozen special
// bytes or more and are marked whole: codes of a few colours among blanks,
// '@', "@X", "@X1", "@@", codes in lower case, macros, save and restore,
// ESC, CR LF and now and then a lone CR or an end mark.
std::string DenseText(std::mt19937& rng) {
  static const std::vector<std::string> near = {
      " ",  "  ",     "@",   "@X",     "@X1",     "@x1F", "@X1f", "X",    "1",
      "@@", "@XF",    "@X0", "@X00",   "@XFF@X1", " @",   "\r\n", "  @X", "@X1F ",
      "XF", "@X07  ", "@AB", "@POS:4", "\x1b[m",  "a",    "@X10", "@X17", "@X1E@X1F"};
  static const char* const colors[] = {"1F", "1E", "07", "17"};
  std::string file;
  std::size_t size = 2000 + rng() % 20000;
  while (file.size() < size) {
    auto pick = rng() % 1000;
    if (pick < 480) {
      file += "@X";
      file += colors[rng() % 4];
    } else if (pick < 998) {
      file += near[rng() % near.size()];
    } else {
      file += rng() % 2 == 0 ? "\r" : "\x1a";
    }
  }
  return file;
}

TEST(LongReduction, KernelsAgreeOnDenseText) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Text the kernel takes before it, so it is offered blocks.
    std::string file = "@X1F" + std::string(200, 't') + DenseText(rng);
    ExpectKernelsAgree(file, rng);
  }
  ExpectEveryKernelDecided();
}

// A macro's name of any length that runs to where a window ends, and the
// code that closes it in the next one.
TEST(LongReduction, KernelsAgreeWhereAMacroNameCrossesAWindow) {
  std::mt19937 rng(43);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string file = "@X07";
    while (file.size() < (1200u << 10)) {
      file += "@X07@X1F@";
      file += std::string(rng() % 90, static_cast<char>('A' + rng() % 26));
      file += rng() % 2 == 0 ? "@X1Fa" : "@X07 ";
      // Text between, which the kernel takes.
      for (int i = 0; i < 3; ++i) file += "@X1Ftext@X07" + std::string(40, 't');
    }
    ExpectKernelsAgree(file, rng);
  }
  ExpectEveryKernelDecided();
}

// A run of text long enough to go out from the input ends where a code
// follows: a macro's name that runs into that code's block goes on there.
TEST(LongReduction, KernelsAgreeWhereANameRunsIntoALongRunsEnd) {
  std::mt19937 rng(11);
  for (std::size_t shift = 0; shift < 70; shift += 3) {
    SCOPED_TRACE("at " + std::to_string(shift));
    std::string file = "@X07" + std::string(platform::kDirectWrite + shift, 't') +
                       "@ABCDEFGHIJ@X1F@X07a@X07b" + std::string(100, 'r');
    ExpectKernelsAgree(file, rng);
  }
}

// The inputs the reduction's fuzz target starts from.
TEST(LongReduction, KernelsAgreeOnTheFuzzCorpus) {
  std::mt19937 rng(7);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KROMT_REDUCE_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    SCOPED_TRACE(entry.path().string());
    // Repeated, so the fast path and its kernels get whole blocks of it.
    std::string file;
    for (int i = 0; i < 40; ++i) file += bytes.str();
    ExpectKernelsAgree(file, rng);
    ++files;
  }
  EXPECT_GT(files, 0);
  ExpectEveryKernelDecided();
}

}  // namespace
