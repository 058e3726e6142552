#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(NumText, PlainDecimalDigits) {
  struct Case {
    std::int64_t value;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0"},
      {-7, "-7"},
      {10, "10"},
      {-100, "-100"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(text::NumText(c.value), c.expected);
  }
}

TEST(TwoDigits, ALeadingZeroBelowTenOnly) {
  EXPECT_EQ(text::TwoDigits(0), "00");
  EXPECT_EQ(text::TwoDigits(5), "05");
  EXPECT_EQ(text::TwoDigits(10), "10");
  EXPECT_EQ(text::TwoDigits(99), "99");
  EXPECT_EQ(text::TwoDigits(100), "100");  // never cut to two
  EXPECT_EQ(text::TwoDigits(-3), "-3");
}

TEST(ReplaceEvery, ReplacesEveryOccurrenceFromTheFront) {
  struct Case {
    const char* find;
    const char* replacement;
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      // A run of backslashes of any length becomes one.
      {"\\\\", "\\", "C:\\\\\\\\TEMP\\\\*", "C:\\TEMP\\*"},
      {"\\\\", "\\", "\\\\\\\\\\", "\\"},
      {"\\\\", "\\", "C:\\TEMP\\NEWS.PCB", "C:\\TEMP\\NEWS.PCB"},
      // A replacement that forms a new occurrence with what stands before it.
      {"ab", "a", "aabb", "aa"},
      {"ab", "b", "aaab", "b"},
      {"ab", "", "aabbab", ""},
      {"x", "yy", "axbxc", "ayybyyc"},
      {"abc", "ab", "abcc", "ab"},
      {"a", "b", "", ""},
      // An empty find with an empty replacement changes nothing.
      {"", "", "abc", "abc"},
      // No cut at 255 characters: the host's limits hold.
      {"x", "yyy", std::string(100, 'x'), std::string(300, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("find '" + std::string(c.find) + "' by '" + c.replacement + "' in '" + c.source +
                 "'");
    EXPECT_EQ(text::ReplaceEvery(c.find, c.replacement, c.source), c.expected);
  }
}

TEST(ReplaceEvery, FindInsideReplacementGivesNoResult) {
  struct Case {
    const char* find;
    const char* replacement;
    const char* source;
  };
  const Case cases[] = {
      {"a", "ab", "xyz"},  // also when the source holds no find at all
      {"a", "ab", "banana"}, {"a", "ab", ""},
      {"", "b", "abc"},  // an empty find is found in any other text
      {"ab", "ab", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("find '" + std::string(c.find) + "' by '" + c.replacement + "'");
    EXPECT_EQ(text::ReplaceEvery(c.find, c.replacement, c.source), std::nullopt);
  }
}

TEST(TailOf, LastCharacters) {
  struct Case {
    const char* source;
    int n;
    const char* expected;
  };
  const Case cases[] = {
      {"ABC", 1, "C"}, {"ABC", 2, "BC"}, {"ABC", 3, "ABC"}, {"ABC", 5, "ABC"},
      {"ABC", 0, ""},  {"ABC", -1, ""},  {"", 1, ""},       {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.n));
    EXPECT_EQ(text::TailOf(c.source, c.n), c.expected);
  }
}

TEST(Upcase, OnlyAsciiLettersChange) {
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"news.pcb", "NEWS.PCB"},
      {"az", "AZ"},
      // The neighbours of a and z, digits, punctuation and bytes above 127.
      {"`{@[09 -_.\\", "`{@[09 -_.\\"},
      {"\x81\xE1\xFF\x7F", "\x81\xE1\xFF\x7F"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(text::Upcased(c.source), c.expected);
    std::string inPlace = c.source;
    text::UpcaseInPlace(inPlace);
    EXPECT_EQ(inPlace, c.expected);
  }
}

TEST(Upcase, UpcasedLeavesItsInputAlone) {
  const std::string name = "news.pcb";
  EXPECT_EQ(text::Upcased(name), "NEWS.PCB");
  EXPECT_EQ(name, "news.pcb");
}

}  // namespace
