// Small text operations shared by path/, screen/, stopwatch/ and filter/:
// integers as decimal text (also with two digits at least), replacing every
// occurrence of a text (with a guard against a replacement that could never
// finish), the tail of a text and ASCII upper-casing.
//
// Every operation works on its own copy of its input; only UpcaseInPlace
// changes a caller's text. Texts are as long as the host allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Plain decimal digits, no leading blanks or zeros, "-" before a negative
// value: 0, -7, -2147483648.
std::string NumText(std::int64_t value);
// At least two digits: 0 to 9 gain a leading zero (05, as a clock or a
// fraction shows them); every other value as NumText gives it.
std::string TwoDigits(std::int64_t value);

// The source with every occurrence of find replaced by replacement. After
// each replacement the search resumes just before it, where an occurrence
// reaching into the replacement could start, so an occurrence formed by a
// replacement and its neighbours is replaced too ("\\\\" by "\\" turns any
// run of backslashes into one). When find occurs in replacement the work
// could never end: then there is no result, and the caller decides what
// that means. An empty find with an empty replacement changes nothing.
std::optional<std::string> ReplaceEvery(std::string_view find, std::string_view replacement,
                                        std::string_view source);

// The last n characters; the whole text when n reaches its length; empty
// when n is 0 or negative.
std::string TailOf(std::string_view source, int n);

// "a" to "z" become capitals; every other byte, those above 127 included,
// stays as it is.
void UpcaseInPlace(std::string& source);
std::string Upcased(std::string_view source);

}  // namespace text
