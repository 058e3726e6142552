// The Windows command line split as the Microsoft C runtime documents it:
// the documentation's own examples, then what a board's scripts type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_host.h"

namespace platform {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, SplitsAsTheDocumentedRulesSay) {
  struct Case {
    const char* line;
    Args arguments;  // after the program's name
  } cases[] = {
      // The documentation's table.
      {R"(k "a b c" d e)", {"a b c", "d", "e"}},
      {R"(k "ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(k a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(k a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(k a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(k a"b"" c d)", {"ab\"", "c", "d"}},
      // Names as a board's scripts give them.
      {R"(k C:\BBS\NEWS.PCB =)", {R"(C:\BBS\NEWS.PCB)", "="}},
      {R"(k "C:\My Board\news.pcb" "D:\out dir\\")", {R"(C:\My Board\news.pcb)", R"(D:\out dir\)"}},
      {R"(k "D:\out dir\")", {R"(D:\out dir")"}},  // an odd backslash keeps the quote
      {R"(k \\server\share\x.pcb)", {R"(\\server\share\x.pcb)"}},
      {R"(k \\?\C:\x.pcb)", {R"(\\?\C:\x.pcb)"}},
      {"k Nachricht\xc3\xa9n.pcb \xe2\x98\x83", {"Nachricht\xc3\xa9n.pcb", "\xe2\x98\x83"}},
      {"k \t a \t b\t", {"a", "b"}},  // blanks are spaces and tabs, any number
      {R"(k "" b)", {"", "b"}},       // an empty argument
      {R"(k "a b)", {"a b"}},         // the line ends inside quotes
      {R"(k a\)", {"a\\"}},
      {"k", {}},
      {"k   ", {}},
  };
  for (const Case& c : cases) {
    Args split = SplitCommandLine(c.line);
    ASSERT_FALSE(split.empty()) << c.line;
    EXPECT_EQ(split[0], "k") << c.line;
    EXPECT_EQ(Args(split.begin() + 1, split.end()), c.arguments) << c.line;
  }
}

// The program's name may be quoted for its blanks; a backslash in it is a
// backslash, also before a quote.
TEST(CommandLineTest, TheProgramsNameTakesQuotesOnly) {
  struct Case {
    const char* line;
    Args split;
  } cases[] = {
      {R"("C:\Program Files\Kromt\kromt.exe" x)", {R"(C:\Program Files\Kromt\kromt.exe)", "x"}},
      {R"("C:\dir\"kromt.exe x)", {R"(C:\dir\kromt.exe)", "x"}},
      {R"(C:\dir\kromt.exe "a")", {R"(C:\dir\kromt.exe)", "a"}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.split) << c.line;
}

}  // namespace
}  // namespace platform
