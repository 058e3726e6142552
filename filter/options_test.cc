// The reading of the command line into options and names, and the usage
// text made from the options' table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/exit_status.h"
#include "text/text.h"

namespace filter {
namespace {

// One line that must parse without an error; the options are compared as a list, so an option
// given twice has to appear once, at its first place.
struct ParseCase {
  std::vector<std::string> args;
  std::vector<Option> options;     // given, in order
  std::vector<std::string> names;  // the names left
};

TEST(ParseCommandLine, OptionsAndNamesInAnyOrder) {
  const ParseCase cases[] = {
      // The single-file form: names as they always were.
      {{"news.pcb"}, {}, {"news.pcb"}},
      {{"news.pcb", "=", "extra"}, {}, {"news.pcb", "=", "extra"}},
      {{"?"}, {}, {"?"}},
      {{"/?"}, {}, {"/?"}},
      // "-" alone is a name; "--" ends the options.
      {{"-", "-"}, {}, {"-", "-"}},
      {{"--", "-x.pcb", "--help"}, {}, {"-x.pcb", "--help"}},
      // Short and long forms, bundled, after the names, given twice.
      {{"-hV"}, {Option::Help, Option::Version}, {}},
      {{"-q", "--", "-"}, {Option::Quiet}, {"-"}},
      {{"-i", "a", "b"}, {Option::InPlace}, {"a", "b"}},
      {{"a", "--in-place", "b"}, {Option::InPlace}, {"a", "b"}},
      {{"-irv", "dir"}, {Option::InPlace, Option::Recursive, Option::Verbose}, {"dir"}},
      {{"--check", "-r", "-q", "d", "-r"},
       {Option::Check, Option::Recursive, Option::Quiet},
       {"d"}},
      {{"a", "--version", "b", "-V"}, {Option::Version}, {"a", "b"}},
      {{"-h"}, {Option::Help}, {}},
      {{"--version", "x"}, {Option::Version}, {"x"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = ParseCommandLine(c.args);
    // The combination checks run as well, so each case needs a valid line: "-irv" passes only
    // because "dir" follows.
    EXPECT_EQ(line.error, "");
    std::vector<Option> given;
    for (const GivenOption& option : line.given) given.push_back(option.option);
    EXPECT_EQ(given, c.options);
    EXPECT_EQ(line.names, c.names);
  }
}

TEST(ParseCommandLine, FaultsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages are compared whole, so new wording in options.cc has to be repeated here. An empty
  // string means the line must be accepted.
  const Case cases[] = {
      {{"-x.pcb"}, "unknown option '-x'"},
      {{"-?"}, "unknown option '-?'"},
      {{"-hz", "a"}, "unknown option '-z'"},
      {{"--helpme"}, "unknown option '--helpme'"},
      {{"--he"}, "unknown option '--he'"},  // no abbreviations
      {{"--version=yes", "a"}, "option '--version' takes no value"},
      {{"--", "-x"}, ""},
      {{"-i", "--check", "a"}, "options '--in-place' and '--check' cannot be combined"},
      {{"-r", "a"}, "option '--recursive' works only with -i or --check"},
      {{"-v", "a", "b"}, "option '--verbose' works only with -i, --check or --show"},
      {{"--check", "-q", "-v", "a"}, "options '--quiet' and '--verbose' cannot be combined"},
      {{"-i"}, "option '--in-place' needs a FILE or a DIR"},
      {{"--check", "--", "--"}, ""},               // "--" after "--" is a name
      {{"-x", "--bogus"}, "unknown option '-x'"},  // the first fault counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Looks at nothing but the error: options read before it, as Help in "-hz", stay in the result
    // unchecked.
    EXPECT_EQ(ParseCommandLine(c.args).error, c.error);
  }
}

TEST(ParseCommandLine, ModeIsTheModeOptionGiven) {
  // Two names without a mode are the InFile OutFile form, for which ModeOf has no value; -q does
  // not make one either, being a Flag.
  EXPECT_EQ(ModeOf(ParseCommandLine({"a", "b"})), std::nullopt);
  EXPECT_EQ(ModeOf(ParseCommandLine({"-q", "a"})), std::nullopt);
  EXPECT_EQ(ModeOf(ParseCommandLine({"-q", "-i", "a"})), Option::InPlace);
  EXPECT_EQ(ModeOf(ParseCommandLine({"a", "--check"})), Option::Check);
}

// --show and --same: their options, their names, and what each may not
// be given.
TEST(ParseCommandLine, PictureOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The order of the checks shows in the width cases: "--show --width a" leaves no name, since 'a'
  // became the value, yet the width is refused before the missing FILE is noticed. "--width" at
  // the end fails earlier, while the arguments are still being read.
  const Case cases[] = {
      {{"--show", "a", "b"}, ""},
      {{"--show", "--ice", "-v", "--width=160", "a"}, ""},
      {{"--same", "--width", "132", "a", "b"}, ""},
      {{"--show"}, "option '--show' needs a FILE"},
      {{"--same", "a"}, "option '--same' needs two files, A and B"},
      {{"--same", "a", "b", "c"}, "option '--same' needs two files, A and B"},
      {{"--show", "--same", "a", "b"}, "options '--show' and '--same' cannot be combined"},
      {{"--ice", "a"}, "option '--ice' works only with --show"},
      {{"--same", "--ice", "a", "b"}, "option '--ice' works only with --show"},
      {{"-v", "a"}, "option '--verbose' works only with -i, --check or --show"},
      {{"--width=80", "a"}, "option '--width' works only with --show or --same"},
      {{"--show", "--width", "a"},
       "option '--width' takes a number of columns from 1 to 9999, not 'a'"},
      {{"--show", "--width=0", "a"},
       "option '--width' takes a number of columns from 1 to 9999, not '0'"},
      {{"--show", "--width=10000", "a"},
       "option '--width' takes a number of columns from 1 to 9999, not '10000'"},
      {{"--show", "--width=8x", "a"},
       "option '--width' takes a number of columns from 1 to 9999, not '8x'"},
      {{"--show", "a", "--width"}, "option '--width' needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ParseCommandLine(c.args).error, c.error);
  }
  // With the value as an argument of its own, after a name, "132" must end up in the option and
  // not among the names.
  CommandLine line = ParseCommandLine({"--show", "a", "--width", "132"});
  EXPECT_EQ(ModeOf(line), Option::Show);
  EXPECT_EQ(ValueOf(line, Option::Width), "132");
  EXPECT_EQ(line.names, std::vector<std::string>{"a"});
}

// Splits at each line end and demands that the text finishes with one, since a last piece without
// it would be left out of the result and escape the width test.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // start moves just past each line end: for "ab\ncd\n" it goes 0, 3, 6, and 6 is the size.
  // Without the last line end it would stop at 3 of 5.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a last line without its line end";
  return lines;
}

// Every option of the table has its line, short and long name, and every
// exit code its row; nothing is wider than a terminal of 80 columns.
TEST(UsageText, ListsEveryOptionAndExitCodeWithinEightyColumns) {
  const std::string usage = UsageText();
  // Bytes are counted, so this measures columns only while the usage text is ASCII.
  for (const std::string& line : Lines(usage)) EXPECT_LT(line.size(), 80u) << line;
  for (const OptionRow& row : kOptions) {
    // Builds the row's beginning apart from OptionLines, so a changed layout there shows up here.
    // The line end searched before it ties the match to a line's start, and the byte after the
    // name keeps a longer name from matching.
    const std::string names =
        row.shortName != 0 ? std::string("  -") + row.shortName + ", --" : std::string("      --");
    const std::string after = row.kind == OptionKind::Value ? "=" : " ";
    EXPECT_NE(usage.find("\n" + names + std::string(row.longName) + after), std::string::npos)
        << row.longName;
  }
  for (int code : {platform::kExitDone, platform::kExitBackupFailed, platform::kExitRefused,
                   platform::kExitReadFailed, platform::kExitWriteFailed}) {
    // ExitLine pads to 7, so a code of one digit is followed by six blanks; a longer code would
    // not match.
    EXPECT_NE(usage.find("\n  " + text::NumText(code) + "      "), std::string::npos) << code;
  }
  EXPECT_NE(usage.find("man kromt"), std::string::npos);
}

std::string ReadSource(const std::string& name) {
  std::ifstream file(std::string(KROMT_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // A file that cannot be opened gives an empty text, so this also catches a wrong path. It is an
  // EXPECT because gtest's ASSERT macros need a function that returns void.
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// The manual page and the README name every option of the table, as the
// usage text does; the man page in roff ("\-\-in\-place").
TEST(UsageText, ManualPageAndReadmeNameEveryOption) {
  const std::string manual = ReadSource("doc/kromt.1"), readme = ReadSource("README.md");
  for (const OptionRow& row : kOptions) {
    std::string roff = "\\-\\-";
    for (char c : row.longName) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << row.longName;
    EXPECT_NE(readme.find("--" + std::string(row.longName)), std::string::npos) << row.longName;
    // A shortName of 0 would put a zero byte into the searched text, so these rows end here.
    if (row.shortName == 0) continue;
    EXPECT_NE(manual.find(std::string("\\-") + row.shortName), std::string::npos) << row.shortName;
    EXPECT_NE(readme.find(std::string("-") + row.shortName), std::string::npos) << row.shortName;
  }
}

}  // namespace
}  // namespace filter
