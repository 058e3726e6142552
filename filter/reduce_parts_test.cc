// The reduction in parts on helper threads gives the bytes of one
// reduction, whether a helper's guess of the state at its part holds (its
// bytes are taken) or not (the part is reduced again), and wherever the
// parts' edges fall: inside a code, between a code and its blanks, in a
// line end, before the end mark and its SAUCE record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "filter/display_check.h"
#include "filter/filter.h"

namespace {

// Text whose state at any byte takes many fields: codes that repeat, codes
// before blanks and codes, codes that end lines, lone CRs, a code cut by
// the piece's edge, macros, ESC, save and restore.
std::string MixedText(std::mt19937& rng, std::size_t size) {
  static const std::vector<std::string> pieces = {
      "@X07",    "@X1F",    "@X1E", "@X07 ", "@X1F   @X1E", "@X07@X1F", "@X1F\r\n",    "\r\n",
      "\r",      " ",       "  ",   "word",  "@",           "@X",       "@X0",         "@USER@",
      "@POS:9@", "\x1b[0m", "@X00", "@XFF",  "@x1f",        "X07",      "@X1F\r\n\r\n"};
  std::string text;
  while (text.size() < size) text += pieces[rng() % pieces.size()];
  return text;
}

// A SAUCE record whose FileSize gives the text's size: cleaned, it must give
// the cleaned text's size, which counts every part's bytes.
std::string WithSauce(std::string text) {
  std::string record(filter::kSauceLength, ' ');
  record.replace(0, filter::kSauceId.size(), filter::kSauceId);
  std::uint32_t size = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) {
    record[filter::kSauceFileSizeAt + i] = static_cast<char>(size >> (8 * i) & 0xFF);
  }
  return text + "\x1a" + record;
}

struct Reduced {
  std::string bytes;
  std::int64_t lines = 0, taken = 0, redone = 0;
};

Reduced InParts(std::string_view text, std::size_t piece, const filter::PartPlan& plan) {
  Reduced r;
  platform::TextOut out;
  platform::OpenTextMemory(out, r.bytes);
  filter::ColorCodeFilter f;
  filter::StartFile(f);
  filter::Helpers helpers;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    filter::FilterTextInParts(f, text.substr(at, piece), out, helpers, plan);
  }
  filter::FinishFile(f, out);
  platform::CloseText(out);
  r.lines = f.lineCount;
  r.taken = filter::PartsTaken(helpers, r.redone);
  return r;
}

Reduced AtOnce(std::string_view text) {
  Reduced r;
  filter::ColorCodeFilter f;
  r.bytes = filter::ReduceInMemory({text}, &f);
  r.lines = f.lineCount;
  return r;
}

TEST(ReduceInParts, GivesTheBytesOfOneReduction) {
  std::mt19937 rng(20);
  std::vector<std::string> texts;
  for (std::size_t size : {3000, 20000, 70000}) texts.push_back(MixedText(rng, size));
  texts.push_back(WithSauce(MixedText(rng, 30000)));
  texts.push_back(std::string(5000, ' ') + "@X07" + std::string(9000, ' ') + "@X1F" +
                  MixedText(rng, 5000));
  // A run long enough to go out from the helper's memory at once, in the
  // second of two parts, which begins among codes.
  texts.push_back(std::string(170000, 'w') + MixedText(rng, 15000).substr(0, 15000) +
                  std::string(170000, 'w'));
  struct Plan {
    int helpers;
    std::size_t part, lookBack;
    int look;  // us: the run and its helpers sleep at once where 0, to be woken
  };
  // A look-back of none guesses a fresh state, which seldom holds; one of
  // a few kilobytes nearly always does.
  const Plan plans[] = {{1, 64, 0, 0},        {2, 97, 16, 0},           {3, 500, 4096, 0},
                        {3, 500, 4096, 1000}, {3, 1 << 12, 1 << 12, 0}, {2, 13, 1, 0},
                        {2, 13, 1, 50},       {2, 150000, 4096, 1000}};
  for (const std::string& text : texts) {
    Reduced once = AtOnce(text);
    std::int64_t helped = 0;  // a piece with the end mark, or too small for parts, goes as one
    for (const Plan& p : plans) {
      for (std::size_t piece : {std::size_t{7919}, text.size()}) {
        Reduced parts = InParts(
            text, piece, {p.helpers, p.part, p.lookBack, 0, std::chrono::microseconds(p.look)});
        SCOPED_TRACE(testing::Message()
                     << "size " << text.size() << ", helpers " << p.helpers << ", part " << p.part
                     << ", look-back " << p.lookBack << ", piece " << piece << ", look " << p.look);
        EXPECT_EQ(parts.bytes, once.bytes);
        EXPECT_EQ(parts.lines, once.lines);
        helped += parts.taken + parts.redone;
      }
    }
    EXPECT_GT(helped, 0) << "no part of " << text.size() << " bytes went to a helper";
  }
}

// Every edge of every part of short texts, with every short look-back:
// a guess that differs from the state in one field alone (a code that ends
// the line before the edge and the colour before it, blanks after a code,
// a CR, the line's last bytes, an open macro) must not be taken.
TEST(ReduceInParts, EveryEdgeOfShortTexts) {
  const std::string texts[] = {
      "@X07a@X1F\r\nb@X1Fc@X1E\r\n\r\nd@X07\r\ne",
      "@X07a@X1F     @X1E b@X07   @X07c  @X1F\r\n @X1E",
      "@X1Fx\r\n\r\n@X1Fy\r\n@X07\r\n@X07z\r\r\n",
      "@X07a@X@X07X1Fb@@X1E0Fc@X0@X0707@X1F",
      "@X1F@USER@X07 a@X07@BEEP@X1F\r\n@X1F@X1Fb",
      "@X07a@X00@X1Fb@XFF@X07c@X07@XFFd@X1F\x1b[0m@X1Fe",
      "@X1FNam: @USER@X1F!@X1Fx\r\n@X1F@USE@X@USE@X34 @FR@07am: @USER@X1F!@X1Fx\r\n",
  };
  for (const std::string& text : texts) {
    Reduced once = AtOnce(text);
    for (int helpers : {1, 3}) {
      for (std::size_t part = 1; part <= 16; ++part) {
        for (std::size_t lookBack : {0, 1, 2, 3, 5, 8, 12}) {
          Reduced parts = InParts(text, text.size(), {helpers, part, lookBack, 0});
          ASSERT_EQ(parts.bytes, once.bytes) << "text " << text << ", helpers " << helpers
                                             << ", part " << part << ", look-back " << lookBack;
        }
      }
    }
  }
}

// A guess that always failed, or was never checked, would pass the test
// above on the first count or fail it; this one sees that both ways run.
TEST(ReduceInParts, TakesTheHelpersBytesWhereTheGuessHolds) {
  std::mt19937 rng(7);
  std::string text = MixedText(rng, 200000);
  Reduced guessed = InParts(text, text.size(), {2, 2000, 4096, 0});
  EXPECT_EQ(guessed.bytes, AtOnce(text).bytes);
  EXPECT_GT(guessed.taken, 9 * guessed.redone) << guessed.redone << " reduced again";
  Reduced fresh = InParts(text, text.size(), {2, 2000, 0, 0});
  EXPECT_EQ(fresh.bytes, AtOnce(text).bytes);
  EXPECT_GT(fresh.redone, 0);
}

// Pieces that reduce faster as one than the plan's bound go as one; slower,
// the next is tried in parts.
TEST(ReduceInParts, OnlySlowPiecesGoInParts) {
  std::mt19937 rng(3);
  std::string text = MixedText(rng, 1 << 19);
  Reduced fast = InParts(text, 1 << 16, {2, 1 << 12, 1 << 10, 1e9});
  EXPECT_EQ(fast.bytes, AtOnce(text).bytes);
  EXPECT_EQ(fast.taken + fast.redone, 0);
  Reduced slow = InParts(text, 1 << 16, {2, 1 << 12, 1 << 10, 1e-9});
  EXPECT_EQ(slow.bytes, AtOnce(text).bytes);
  EXPECT_GT(slow.taken, 0);
}

}  // namespace
