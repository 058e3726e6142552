#include "text/text.h"

#include <charconv>

#include "platform/dos.h"

namespace text {

std::string NumText(std::int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

std::string TwoDigits(std::int64_t value) {
  return (value >= 0 && value < 10 ? "0" : "") + NumText(value);
}

namespace {

// Leftmost position of find in source from `from` on, or npos. Nothing is
// found inside an empty text; an empty find is found at the front of any
// other text.
std::size_t Position(std::string_view find, std::string_view source, std::size_t from) {
  if (source.empty()) return std::string_view::npos;
  return source.find(find, from);
}

}  // namespace

std::optional<std::string> ReplaceEvery(std::string_view find, std::string_view replacement,
                                        std::string_view source) {
  if (Position(find, replacement, 0) != std::string_view::npos) return std::nullopt;
  std::string working(source);
  // An empty find would be found again at once, forever.
  if (find.empty()) return working;
  std::size_t from = 0;
  for (std::size_t p; (p = Position(find, working, from)) != std::string::npos;) {
    working.replace(p, find.size(), replacement);
    // The text before p held no occurrence and is unchanged, so a new one
    // can start no earlier than where it would reach into the replacement.
    from = p + 1 >= find.size() ? p + 1 - find.size() : 0;
  }
  return working;
}

std::string TailOf(std::string_view source, int n) {
  if (n <= 0) return {};
  std::size_t count = static_cast<std::size_t>(n);
  if (count >= source.size()) return std::string(source);
  return std::string(source.substr(source.size() - count));
}

void UpcaseInPlace(std::string& source) {
  for (char& c : source) c = platform::UpcaseChar(c);
}

std::string Upcased(std::string_view source) {
  std::string copy(source);
  UpcaseInPlace(copy);
  return copy;
}

}  // namespace text
