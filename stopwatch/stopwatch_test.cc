/*
 * Checks the four stopwatch functions with tables of cases, each run in a loop under a trace that
 * names the case, so a failure shows which row broke. The word, split and span tests are plain
 * arithmetic on given values; only the clock test needs the platform, whose memory clock it sets
 * before each reading.
 */
#include "stopwatch/stopwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace {

struct Parts {
  std::int32_t hours, minutes, seconds, hundredths;
  // The defaulted comparison lets one EXPECT_EQ check all four parts at once.
  bool operator==(const Parts&) const = default;
};

std::string Describe(const Parts& p) {
  return std::to_string(p.hours) + " " + std::to_string(p.minutes) + " " +
         std::to_string(p.seconds) + " " + std::to_string(p.hundredths);
}

TEST(DurationWords, WordsOfASplitSpan) {
  struct Case {
    Parts parts;
    const char* expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "0.00 secs"},
      {{0, 0, 3, 9}, "3.09 secs"},
      {{0, 0, 12, 40}, "12.40 secs"},
      {{0, 0, 1, 0}, "1.00 secs"},
      {{0, 1, 0, 0}, "1min and 0.00 secs"},
      {{0, 2, 7, 15}, "2mins and 7.15 secs"},
      {{1, 0, 0, 0}, "1hour0.00 secs"},
      {{1, 1, 1, 1}, "1hour1min and 1.01 secs"},
      {{2, 30, 5, 99}, "2hours30mins and 5.99 secs"},
      {{0, 0, 59, 10}, "59.10 secs"},
      // Negative parts: hours and minutes left out, seconds with their sign,
      // negative hundredths left out with their point.
      {{-1, -2, -3, -4}, "-3 secs"},
      {{0, 0, -3, 5}, "-3.05 secs"},
      {{0, 0, 0, -1}, "0 secs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.parts));
    EXPECT_EQ(stopwatch::DurationWords(c.parts.hours, c.parts.minutes, c.parts.seconds,
                                       c.parts.hundredths),
              c.expected);
  }
}

TEST(SplitHundredths, PartsOfASpan) {
  struct Case {
    stopwatch::Hundredths span;
    Parts expected;
  };
  // The negative rows pin truncation toward zero: -366100 leaves -6100 after -1 hour, then -100
  // after -1 minute, so -1 second and 0 hundredths.
  const Case cases[] = {
      {0, {0, 0, 0, 0}},       {525, {0, 0, 5, 25}},        {360000, {1, 0, 0, 0}},
      {6000, {0, 1, 0, 0}},    {8639999, {23, 59, 59, 99}},  // the last hundredth of a day
      {-525, {0, 0, -5, -25}}, {-366100, {-1, -1, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    Parts got{};
    stopwatch::SplitHundredths(c.span, got.hours, got.minutes, got.seconds, got.hundredths);
    // The framework would print a Parts as raw bytes, so Describe adds the values in readable
    // form.
    EXPECT_EQ(got, c.expected) << Describe(got);
  }
}

TEST(SpanHundredths, AddsADayWhenTheRunPassesMidnight) {
  struct Case {
    stopwatch::Hundredths start, stop, expected;
  };
  // A stop one hundredth before the start counts as nearly a whole day: 359999 - 360000 is -1, and
  // kDay is added. Equal readings stay 0.
  const Case cases[] = {
      {100, 625, 525},     {4000, 4000, 0},
      {8639900, 100, 200},  // 23:59:59.00 to 00:00:01.00
      {8639999, 0, 1},     {360000, 359999, stopwatch::kDay - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.stop));
    EXPECT_EQ(stopwatch::SpanHundredths(c.start, c.stop), c.expected);
  }
}

TEST(ClockHundredths, ReadsTheTimeOfDayAsPartsAndTotal) {
  struct Case {
    std::int64_t millis;  // since midnight, on the memory clock
    Parts parts;
    stopwatch::Hundredths total;
  };
  // 9:05:07.42 totals 3240000 + 30000 + 700 + 42 = 3270742.
  const Case cases[] = {
      {0, {0, 0, 0, 0}, 0},
      {5250, {0, 0, 5, 25}, 525},
      {3600000, {1, 0, 0, 0}, 360000},
      {(9 * 3600 + 5 * 60 + 7) * 1000 + 420, {9, 5, 7, 42}, 3270742},
      {86399990, {23, 59, 59, 99}, 8639999},
  };
  platform::ConStartMemory(80, 25);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    platform::MemSetClock(c.millis);
    Parts got{};
    // No reading totals -1, so the midnight row, which expects 0, fails if the total is never
    // written.
    stopwatch::Hundredths total = -1;
    stopwatch::ClockHundredths(got.hours, got.minutes, got.seconds, got.hundredths, total);
    EXPECT_EQ(got, c.parts) << Describe(got);
    EXPECT_EQ(total, c.total);
  }
}

}  // namespace
