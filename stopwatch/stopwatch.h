// The stopwatch of a run: the time of day in hundredths of a second, a span
// split into hours, minutes, seconds and hundredths, and the span as words.
#pragma once

#include <cstdint>
#include <string>

namespace stopwatch {

// A count of hundredths of a second: a time of day from 0 at midnight, or
// the difference of two of them.
using Hundredths = std::int32_t;

constexpr Hundredths kHour = 360000;
constexpr Hundredths kMinute = 6000;
constexpr Hundredths kSecond = 100;
constexpr Hundredths kDay = 24 * kHour;

// Reads the time of day once, as its parts and as one total: on the
// universal clock (UTC), as only spans between readings are wanted.
void ClockHundredths(std::int32_t& hours, std::int32_t& minutes, std::int32_t& seconds,
                     std::int32_t& hundredths, Hundredths& total);

// The span between two readings. The readings are times of day, so a run
// that passes midnight would give a negative difference; a day is added
// then, and the span is the true duration (for runs shorter than a day).
Hundredths SpanHundredths(Hundredths start, Hundredths stop);

// Division truncates toward zero: a negative span gives parts that are zero
// or negative.
void SplitHundredths(Hundredths span, std::int32_t& hours, std::int32_t& minutes,
                     std::int32_t& seconds, std::int32_t& hundredths);

// "2hours30mins and 5.99 secs", "1min and 0.00 secs", "3.09 secs": hours and
// minutes only when above 0, the seconds always, the hundredths as two
// digits unless negative.
std::string DurationWords(std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
                          std::int32_t hundredths);

}  // namespace stopwatch
