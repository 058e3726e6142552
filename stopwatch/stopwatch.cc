/*
 * Turns two clock readings into a printable duration: the totals from ClockHundredths go to
 * SpanHundredths, the span to SplitHundredths, and its parts to DurationWords. The functions keep
 * no state between calls, so the caller holds the start total until the stop.
 */
#include "stopwatch/stopwatch.h"

#include "platform/dos.h"
#include "text/text.h"

namespace stopwatch {

void ClockHundredths(std::int32_t& hours, std::int32_t& minutes, std::int32_t& seconds,
                     std::int32_t& hundredths, Hundredths& total) {
  const platform::ClockTime now = platform::UniversalTimeOfDay();
  hours = static_cast<std::int32_t>(now.hour);
  minutes = static_cast<std::int32_t>(now.minute);
  seconds = static_cast<std::int32_t>(now.second);
  hundredths = static_cast<std::int32_t>(now.hundredths);
  total = hours * kHour + minutes * kMinute + seconds * kSecond + hundredths;
}

Hundredths SpanHundredths(Hundredths start, Hundredths stop) {
  Hundredths span = stop - start;
  return span < 0 ? span + kDay : span;
}

void SplitHundredths(Hundredths span, std::int32_t& hours, std::int32_t& minutes,
                     std::int32_t& seconds, std::int32_t& hundredths) {
  hours = span / kHour;
  // What each unit leaves over feeds the next: 366100 is 1 hour and 6100, then 1 minute and 100,
  // so 1 second and 0 hundredths.
  Hundredths rest = span % kHour;
  minutes = rest / kMinute;
  rest = rest % kMinute;
  seconds = rest / kSecond;
  hundredths = rest % kSecond;
}

std::string DurationWords(std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
                          std::int32_t hundredths) {
  std::string words;
  // The hours run straight into what follows them, without a separator.
  if (hours > 0) {
    words += text::NumText(hours) + "hour";
    if (hours > 1) words += "s";
  }
  if (minutes > 0) {
    words += text::NumText(minutes) + "min";
    if (minutes > 1) words += "s";
    // Joined to the minutes only, so a bare hour reads "1hour0.00 secs".
    words += " and ";
  }
  words += text::NumText(seconds);
  if (hundredths >= 0) {
    words += "." + text::TwoDigits(hundredths);
  }
  words += " secs";
  return words;
}

}  // namespace stopwatch
