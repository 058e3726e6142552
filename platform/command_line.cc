// The Windows command line split into arguments by the rules the Microsoft C
// runtime documents, without SHELL32's CommandLineToArgvW: a program that
// loads SHELL32 loads USER32 with it, and the console then never tells it
// of a log-off or a shut-down. Pure, so that every host tests it; only the
// Win32 host uses it. The line is UTF-8: every byte the rules look at is
// ASCII, and no byte of a longer character is.
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_host.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program's name: quotes only keep blanks in it; a backslash is a
// backslash.
std::string ProgramName(std::string_view line, std::size_t& at) {
  std::string name;
  bool quoted = false;
  for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else {
      name += line[at];
    }
  }
  return name;
}

// One argument from `at`, which starts on no blank. Backslashes count only
// before a quote: 2n of them give n and the quote opens or closes a quoted
// part; 2n+1 give n and a literal quote. A pair of quotes inside a quoted
// part gives one quote and ends the part.
std::string Argument(std::string_view line, std::size_t& at) {
  std::string text;
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    std::size_t backslashes = 0;
    while (at < line.size() && line[at] == '\\') {
      ++backslashes;
      ++at;
    }
    if (at == line.size() || line[at] != '"') {
      text.append(backslashes, '\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) text += line[at++];
      continue;
    }
    text.append(backslashes / 2, '\\');
    if (backslashes % 2 == 1) {
      text += '"';
    } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
      text += '"';
      quoted = false;
      ++at;
    } else {
      quoted = !quoted;
    }
    ++at;
  }
  return text;
}

void SkipBlanks(std::string_view line, std::size_t& at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::size_t at = 0;
  std::vector<std::string> arguments{ProgramName(line, at)};
  for (SkipBlanks(line, at); at < line.size(); SkipBlanks(line, at)) {
    arguments.push_back(Argument(line, at));
  }
  return arguments;
}

}  // namespace platform
