// The command line: the options' table, the reading of the arguments into
// options and names, and the plain texts of --help and --version.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "text/text.h"

namespace filter {

// Every option, in the order the usage text lists them. A help text's "\n"
// continues it on the next line of the usage, under the first.
constexpr OptionRow kOptionTable[] = {
    {Option::InPlace, 'i', "in-place", OptionKind::Mode, "",
     "clean each FILE in place, as 'kromt FILE' does, with\n"
     "its own backup; a DIR adds the display files in it"},
    {Option::Check, 0, "check", OptionKind::Mode, "",
     "write nothing: list each FILE that cleaning would\n"
     "change and the bytes it would save"},
    {Option::Recursive, 'r', "recursive", OptionKind::ManyFiles, "",
     "with -i or --check: a DIR adds its subdirectories too"},
    {Option::Quiet, 'q', "quiet", OptionKind::Flag, "", "show nothing but failures"},
    {Option::Verbose, 'v', "verbose", OptionKind::Flag, "",
     "with -i or --check: list unchanged and skipped files;\n"
     "with --show: the SAUCE title, author and group"},
    {Option::Show, 0, "show", OptionKind::Mode, "",
     "write each FILE as a caller's terminal shows it:\n"
     "colours as SGR, code page 437 as UTF-8, macros in\n"
     "inverse; with NO_COLOR set, the text alone"},
    {Option::Same, 0, "same", OptionKind::Mode, "",
     "compare what files A and B show: 'same picture'\n"
     "(exit status 0) or the first difference (1)"},
    {Option::Ice, 0, "ice", OptionKind::Flag, "",
     "with --show: a background 8-F is bright (iCE\n"
     "colours), not blinking"},
    {Option::Width, 0, "width", OptionKind::Value, "N",
     "with --show, --same: rows of N columns, not 80"},
    {Option::Help, 'h', "help", OptionKind::Answer, "", "show this text and exit"},
    {Option::Version, 'V', "version", OptionKind::Answer, "", "show the version and exit"},
};
// Lookups, usage text and tests all walk this view, so a new row is read and listed without
// further edits. Its help lines follow 24 characters and the tests allow 79, which leaves 55 for
// each.
const std::span<const OptionRow> kOptions = kOptionTable;

namespace {

const OptionRow* ByShortName(char name) {
  for (const OptionRow& row : kOptions) {
    if (row.shortName != 0 && row.shortName == name) return &row;
  }
  return nullptr;
}

// Only the whole name matches, so "--he" finds nothing, and neither does the empty name that
// "--=x" yields.
const OptionRow* ByLongName(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.longName == name) return &row;
  }
  return nullptr;
}

const OptionRow& RowOf(Option option) {
  // The result is dereferenced without a test for the end, so each Option asked for must have its
  // row in kOptionTable.
  return *std::find_if(kOptions.begin(), kOptions.end(),
                       [option](const OptionRow& row) { return row.option == option; });
}

// The first error counts: it is the one the user meets first.
void Fail(CommandLine& line, std::string message) {
  // ParseCommandLine keeps reading after an error and still calls CheckCombination, so later
  // messages arrive here and are dropped: "-x --bogus" reports only '-x'.
  if (line.error.empty()) line.error = std::move(message);
}

// Keeps each option once in line.given, at the place where it first came: "--width=80 --show
// --width=132" leaves Width first, holding 132, then Show. CheckCombination relies on this, since
// a mode given twice is then no clash with itself.
void Give(CommandLine& line, const OptionRow& row, std::string value) {
  for (GivenOption& given : line.given) {
    if (given.option == row.option) {
      given.value = std::move(value);  // the last value counts
      return;
    }
  }
  line.given.push_back({row.option, std::move(value)});
}

// "--name" or "--name=value"; a value option without "=" takes the next
// argument, whatever it is.
void ReadLong(CommandLine& line, const std::vector<std::string>& args, std::size_t& i) {
  const std::string_view arg = std::string_view(args[i]).substr(2);
  const std::size_t equals = arg.find('=');
  // Without a '=' equals is npos, and substr(0, npos) is the whole of arg. Only the first '='
  // splits, so a value may contain more of them.
  const std::string_view name = arg.substr(0, equals);
  const OptionRow* row = ByLongName(name);
  if (row == nullptr) return Fail(line, "unknown option '--" + std::string(name) + "'");
  const bool needsValue = row->kind == OptionKind::Value;
  if (equals != std::string_view::npos) {
    if (!needsValue) return Fail(line, "option '--" + std::string(name) + "' takes no value");
    return Give(line, *row, std::string(arg.substr(equals + 1)));
  }
  if (!needsValue) return Give(line, *row, "");
  if (i + 1 >= args.size()) return Fail(line, "option '--" + std::string(name) + "' needs a value");
  // Stepping i, the caller's own index, keeps the value from being read again as a name or an
  // option. In "--show --width a" the value is 'a', so the message is about the number of columns,
  // not a missing FILE.
  Give(line, *row, args[++i]);
}

// "-abc" is "-a -b -c"; a value option takes the rest of the argument, or
// the next argument when it ends this one.
void ReadShort(CommandLine& line, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const OptionRow* row = ByShortName(arg[k]);
    // The letters before the unknown one stay in line.given and those after it are not read: "-hz"
    // leaves Help given as well as the error, which AnswerAtOnce looks at first.
    if (row == nullptr) return Fail(line, "unknown option '-" + arg.substr(k, 1) + "'");
    if (row->kind != OptionKind::Value) {
      Give(line, *row, "");
      continue;
    }
    if (k + 1 < arg.size()) return Give(line, *row, arg.substr(k + 1));
    if (i + 1 >= args.size()) return Fail(line, "option '-" + arg.substr(k, 1) + "' needs a value");
    return Give(line, *row, args[++i]);
  }
}

std::string Named(Option option) { return "--" + std::string(RowOf(option).longName); }

// The options of --show and --same, and their names.
void CheckPictureOptions(CommandLine& line) {
  const std::optional<Option> mode = ModeOf(line);
  const bool show = mode == Option::Show, same = mode == Option::Same;
  if (Has(line, Option::Ice) && !show) return Fail(line, "option '--ice' works only with --show");
  if (Has(line, Option::Width)) {
    if (!show && !same) return Fail(line, "option '--width' works only with --show or --same");
    int columns = 0;
    // The number itself is dropped; what matters is that a bad one becomes an error here. Columns
    // in pictures.cc reads the value again without testing the result and depends on this check.
    if (!ReadColumns(ValueOf(line, Option::Width), columns)) {
      return Fail(line, "option '--width' takes a number of columns from 1 to 9999, not '" +
                            ValueOf(line, Option::Width) + "'");
    }
  }
  if (show && line.names.empty()) return Fail(line, "option '--show' needs a FILE");
  // CompareFiles indexes names[0] and names[1] without a test of its own, so the count is settled
  // here.
  if (same && line.names.size() != 2) return Fail(line, "option '--same' needs two files, A and B");
}

// What the options ask for together must make sense.
void CheckCombination(CommandLine& line) {
  const OptionRow* mode = nullptr;
  for (const GivenOption& given : line.given) {
    const OptionRow& row = RowOf(given.option);
    if (row.kind != OptionKind::Mode) continue;
    if (mode != nullptr) {
      return Fail(line, "options '--" + std::string(mode->longName) + "' and '--" +
                            std::string(row.longName) + "' cannot be combined");
    }
    mode = &row;
  }
  // The loop above has returned if there were two modes, so the first one ModeOf finds is the only
  // one; none means the single-file form.
  const std::optional<Option> chosen = ModeOf(line);
  const bool manyFiles = chosen == Option::InPlace || chosen == Option::Check;
  for (const GivenOption& given : line.given) {
    if (RowOf(given.option).kind == OptionKind::ManyFiles && !manyFiles) {
      return Fail(line, "option '" + Named(given.option) + "' works only with -i or --check");
    }
  }
  // Verbose has the kind Flag, which the loop above passes over, and --show accepts it too, so it
  // is tested apart.
  if (Has(line, Option::Verbose) && !manyFiles && chosen != Option::Show) {
    return Fail(line, "option '--verbose' works only with -i, --check or --show");
  }
  if (Has(line, Option::Quiet) && Has(line, Option::Verbose)) {
    return Fail(line, "options '--quiet' and '--verbose' cannot be combined");
  }
  if (manyFiles && line.names.empty()) {
    return Fail(line, "option '" + Named(*chosen) + "' needs a FILE or a DIR");
  }
  CheckPictureOptions(line);
}

}  // namespace

// Works on its arguments alone and reports faults in line.error instead of printing them;
// AnswerAtOnce turns them into a message and an exit code. Names and options may be mixed, and the
// names keep their order.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test comes before arg[0] and also sends an empty argument to the names; the
    // branches below can then read arg[1].
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.names.push_back(arg);  // "-" alone is a name: standard input or output
    } else if (arg == "--") {
      // Tested ahead of the long form, which would take "--" for an option with an empty name.
      // Every later argument is a name, a second "--" too.
      optionsEnded = true;
    } else if (arg[1] == '-') {
      ReadLong(line, args, i);
    } else {
      ReadShort(line, args, i);
    }
  }
  // The checks run on whatever was read, --help included: "-h -r" ends as an error because
  // --recursive has no mode with it.
  CheckCombination(line);
  return line;
}

CommandLine ReadCommandLine() {
  std::vector<std::string> args;
  for (int n = 1; n <= platform::ArgCount(); ++n) args.push_back(platform::ArgText(n));
  return ParseCommandLine(args);
}

bool Has(const CommandLine& line, Option option) {
  return std::any_of(line.given.begin(), line.given.end(),
                     [option](const GivenOption& given) { return given.option == option; });
}

std::string ValueOf(const CommandLine& line, Option option) {
  for (const GivenOption& given : line.given) {
    if (given.option == option) return given.value;
  }
  // An option never given and one given without a value look alike here, so callers ask Has first.
  return "";
}

std::optional<Option> ModeOf(const CommandLine& line) {
  for (const GivenOption& given : line.given) {
    if (RowOf(given.option).kind == OptionKind::Mode) return given.option;
  }
  return std::nullopt;
}

namespace {

// The column where the options' words begin.
constexpr std::size_t kHelpColumn = 24;

std::string OptionLines() {
  std::string lines;
  for (const OptionRow& row : kOptions) {
    // Six blanks are as wide as "  -i, ", which keeps the long names in one column.
    std::string names = row.shortName != 0 ? std::string("  -") + row.shortName + ", " : "      ";
    names += "--" + std::string(row.longName);
    if (row.kind == OptionKind::Value) names += "=" + std::string(row.valueName);
    // At least two blanks part the names from the help: "  -r, --recursive" has 17 characters and
    // is padded to 24, while names of 23 or more would push their help to the right instead of
    // touching it.
    names.resize(std::max(names.size() + 2, kHelpColumn), ' ');
    lines += names;
    for (char c : row.help) {
      lines += c;
      if (c == '\n') lines += std::string(kHelpColumn, ' ');
    }
    lines += '\n';
  }
  return lines;
}

std::string ExitLine(std::string code, std::string_view meaning) {
  // Pads the code to 7, so with the two blanks before it the meaning starts after 9 characters;
  // the continuation lines in UsageText are indented by 9 to match. A longer code would be cut.
  code.resize(7, ' ');
  return "  " + code + std::string(meaning) + "\n";
}

std::string ExitLine(int code, std::string_view meaning) {
  return ExitLine(text::NumText(code), meaning);
}

}  // namespace

std::string UsageText() {
  // The synopsis and examples are fixed text and only the option rows come from the table, so a
  // changed option must be edited here by hand as well.
  return "Usage: kromt [-q] InFile [OutFile]\n"
         "       kromt -i [-r] [-q | -v] FILE|DIR...\n"
         "       kromt --check [-r] [-q | -v] FILE|DIR...\n"
         "       kromt --show [--ice] [--width N] [-v] FILE...\n"
         "       kromt --same [--width N] A B\n"
         "Leaves out the colour codes (@X and two hex digits) of PCBoard display files\n"
         "that cannot change what is shown, and hands every other byte through.\n"
         "\n"
         "  kromt InFile          clean InFile in place; the original is kept as\n"
         "                        InFile's name with .BAK (or .$1 ... .$98)\n"
         "  kromt InFile =        the same\n"
         "  kromt InFile OutFile  write the cleaned text to OutFile; an existing\n"
         "                        OutFile is replaced only when you answer Y\n"
         "  kromt InFile DIR      write it to DIR under InFile's name\n"
         "  kromt - [OutFile]     read standard input; '-' as OutFile (or none)\n"
         "                        writes the cleaned text to standard output,\n"
         "                        the messages to standard error\n"
         "  kromt, kromt ?        show the help screen\n"
         "\n"
         "  kromt --show menu.pcb | less -R    see a menu as a caller sees it\n"
         "  kromt --same news.BAK news.pcb     prove that cleaning changed nothing\n"
         "\n"
         "Options:\n" +
         OptionLines() +
         "  --                    end the options: a name after it may begin with '-'\n"
         "\n"
         "Exit status:\n" +
         ExitLine(platform::kExitDone, "done (also when an overwrite was declined)") +
         ExitLine(platform::kExitBackupFailed,
                  "no backup could be made, or a file is locked by another run;\n"
                  "         with --check: a file would change; with --same: the\n"
                  "         files show different pictures") +
         ExitLine(platform::kExitRefused,
                  "nothing was done: a name was refused (not found, a directory,\n"
                  "         a wildcard, ...) or the command line is wrong;\n"
                  "         with --same: a file could not be read") +
         ExitLine(platform::kExitReadFailed, "an input could not be read") +
         ExitLine(platform::kExitWriteFailed, "an output could not be written") +
         ExitLine(text::NumText(platform::kExitSignalBase) + "+N",
                  "ended by signal N (Ctrl-C, SIGTERM, SIGHUP)") +
         "With -i or --check the status is that of the first file that failed.\n"
         "\n"
         "kromt " KROMT_RELEASE ". Full documentation: man kromt\n";
}

bool AnswerAtOnce(const CommandLine& line, int& code) {
  // code is set only where true is returned. An error wins over --help and --version, and --help
  // over --version, so "-hV" shows the usage alone.
  if (!line.error.empty()) {
    const std::string program = platform::SplitPath(platform::ArgText(0)).name;
    platform::WriteStandardError(program + ": " + line.error + "\nTry '" + program +
                                 " --help' for more information.\n");
    code = platform::kExitRefused;
    return true;
  }
  // A text that did not get there (a full disk, a closed pipe) is no answer.
  if (Has(line, Option::Help)) {
    code = platform::WriteStandardOutput(UsageText()) ? platform::kExitDone
                                                      : platform::kExitWriteFailed;
    return true;
  }
  if (Has(line, Option::Version)) {
    code = platform::WriteStandardOutput(VersionText()) ? platform::kExitDone
                                                        : platform::kExitWriteFailed;
    return true;
  }
  return false;
}

std::string VersionText() {
  // KROMT_RELEASE is joined to its neighbours by adjacency, so it must be defined as a string
  // literal.
  return "kromt " KROMT_RELEASE
         "\n"
         "Copyright (c) 2026 the Kromt project. Free software under the MIT License.\n";
}

}  // namespace filter
