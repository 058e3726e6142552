// The command line through the binary: options, their faults, the plain
// help and version texts, and what reaches standard output and standard
// error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

class CommandLineTest : public e2e::ScratchTest {};

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --help and --version answer on standard output alone, whatever else is
// on the line, and touch no file.
TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  e2e::WriteFile(At("news.pcb"), e2e::kSmallInput);
  const auto before = e2e::Snapshot(dir.path);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"news.pcb", "-h"}, {"-Vh"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    e2e::Outcome run = e2e::RunApart(args, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitDone);
    EXPECT_EQ(run.output.rfind("Usage: kromt ", 0), 0u) << run.output;
    for (const char* part : {"--in-place", "--check", "--recursive", "--quiet", "--verbose",
                             "--version", "man kromt", "\n  2      nothing was done"}) {
      EXPECT_TRUE(Holds(run.output, part)) << part;
    }
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V"}, {"--version"}, {"-V", "news.pcb"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    e2e::Outcome run = e2e::RunApart(args, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitDone);
    EXPECT_EQ(run.output.rfind("kromt " KROMT_RELEASE "\n", 0), 0u) << run.output;
    EXPECT_TRUE(Holds(run.output, "MIT License")) << run.output;
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_EQ(e2e::Snapshot(dir.path), before);
}

// A usage text that could not be written is no answer: exit code 4.
TEST_F(CommandLineTest, HelpOnAFullDiskFails) {
  if (!e2e::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const std::string line = std::string("'") + KROMT_BINARY + "' " + option + " > /dev/full";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), platform::kExitWriteFailed);
  }
}

// A fault of the command line is named on standard error with the hint to
// --help, and nothing is done.
TEST_F(CommandLineTest, FaultyCommandLineDoesNothing) {
  e2e::WriteFile(At("news.pcb"), e2e::kSmallInput);
  const auto before = e2e::Snapshot(dir.path);
  struct Case {
    std::vector<std::string> args;
    std::string fault;
  };
  const Case cases[] = {
      {{"-x.pcb"}, "unknown option '-x'"},
      {{"news.pcb", "--bogus"}, "unknown option '--bogus'"},
      {{"-?"}, "unknown option '-?'"},
      {{"--help=me"}, "option '--help' takes no value"},
      {{"-r", "news.pcb"}, "option '--recursive' works only with -i or --check"},
      {{"-i"}, "option '--in-place' needs a FILE or a DIR"},
      {{"-i", "--check", "news.pcb"}, "options '--in-place' and '--check' cannot be combined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    e2e::Outcome run = e2e::RunApart(c.args, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitRefused);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "kromt: " + c.fault + "\nTry 'kromt --help' for more information.\n");
  }
  EXPECT_EQ(e2e::Snapshot(dir.path), before);
}

// After "--" a name may begin with "-"; before it such a name is an option.
TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  e2e::WriteFile(At("-x.pcb"), e2e::kSmallInput);
  e2e::Outcome run = e2e::Run({"--", "-x.pcb", "out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitDone) << run.output;
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")), e2e::kSmallCleaned);
  run = e2e::Run({"--", "-x.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitDone) << run.output;
  EXPECT_EQ(e2e::ReadFile(At("-x.pcb")), e2e::kSmallCleaned);
  EXPECT_EQ(e2e::ReadFile(At("-x.BAK")), e2e::kSmallInput);
}

// -q leaves only what went wrong: no title, counter, report or sign-off.
TEST_F(CommandLineTest, QuietShowsOnlyFailures) {
  e2e::WriteFile(At("news.pcb"), e2e::kSmallInput);
  e2e::Outcome run = e2e::Run({"-q", "news.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitDone);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(e2e::ReadFile(At("news.pcb")), e2e::kSmallCleaned);
  EXPECT_EQ(e2e::ReadFile(At("news.BAK")), e2e::kSmallInput);
  run = e2e::Run({"nosuch.pcb", "--quiet"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitRefused);
  EXPECT_EQ(run.output, "File nosuch.pcb not found.\n");
  run = e2e::Run({"-q", "news.pcb", "missing/out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitWriteFailed);
  EXPECT_EQ(run.output.rfind("Cannot create ", 0), 0u) << run.output;
  EXPECT_TRUE(Holds(run.output, e2e::kHelpHint)) << run.output;
}

// Text piped in with no name: the help screen, no key wait that would take
// the text for keys, and the hint how to clean it.
TEST_F(CommandLineTest, PipedTextWithoutANameShowsHowToReadIt) {
  e2e::Outcome run = e2e::Run({}, dir.path, e2e::kSmallInput);
  EXPECT_EQ(run.exitCode, platform::kExitDone);
  EXPECT_TRUE(Holds(run.output, "FORMAT:  Kromt InFile [OutFile]")) << run.output;
  EXPECT_TRUE(Holds(e2e::Unbroken(run.output), "Standard input is no terminal")) << run.output;
  EXPECT_TRUE(Holds(run.output, "kromt - OutFile")) << run.output;
  EXPECT_FALSE(Holds(run.output, "Press any key")) << run.output;
}

}  // namespace

namespace {

class StandardStreamsTest : public e2e::ScratchTest {};

// "-" as the input reads standard input, as the output writes standard
// output: that carries the cleaned bytes alone, the messages go to standard
// error (none with -q); nothing is asked and no backup is made.
TEST_F(StandardStreamsTest, DashReadsStandardInputAndWritesStandardOutput) {
  e2e::WriteFile(At("news.pcb"), e2e::kSmallInput);
  e2e::WriteFile(At("old.pcb"), "old");
  struct Case {
    std::vector<std::string> args;
    bool toOutput;  // the cleaned text goes to standard output
    bool quiet;
  };
  const Case cases[] = {
      {{"-", "-"}, true, false},
      {{"-"}, true, false},
      {{"-", "="}, true, false},
      {{"news.pcb", "-"}, true, false},
      {{"-q", "-", "-"}, true, true},
      {{"-", "-q"}, true, true},
      {{"-", "new.pcb"}, false, false},
      {{"-", "old.pcb"}, false, false},  // replaced: the keys would come from the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    e2e::WriteFile(At("old.pcb"), "old");
    e2e::Outcome run = e2e::RunApart(c.args, dir.path, e2e::kSmallInput);
    EXPECT_EQ(run.exitCode, platform::kExitDone) << run.errors;
    const std::string& messages = c.toOutput ? run.errors : run.output;
    EXPECT_EQ(c.toOutput ? run.output : run.errors, c.toOutput ? e2e::kSmallCleaned : "");
    EXPECT_EQ(Holds(messages, "Kromt.EXE"), !c.quiet) << messages;
    EXPECT_EQ(Holds(messages, "Gain: 8 bytes"), !c.quiet) << messages;
    EXPECT_TRUE(!c.quiet || messages.empty()) << messages;
    EXPECT_FALSE(Holds(messages, "Overwrite")) << messages;
  }
  EXPECT_EQ(e2e::ReadFile(At("new.pcb")), e2e::kSmallCleaned);
  EXPECT_EQ(e2e::ReadFile(At("news.pcb")), e2e::kSmallInput);
  EXPECT_EQ(e2e::Listing(dir.path), (std::vector<std::string>{"new.pcb", "news.pcb", "old.pcb"}));
}

// --check reads standard input as "-"; -i cannot write it back.
TEST_F(StandardStreamsTest, CheckReadsStandardInputInPlaceRefusesIt) {
  e2e::Outcome run = e2e::RunApart({"--check", "-q", "-"}, dir.path, e2e::kSmallInput);
  EXPECT_EQ(run.exitCode, platform::kExitWouldChange) << run.output;
  run = e2e::RunApart({"--check", "-q", "-"}, dir.path, e2e::kSmallCleaned);
  EXPECT_EQ(run.exitCode, platform::kExitDone) << run.output;
  run = e2e::RunApart({"-i", "-q", "-"}, dir.path, e2e::kSmallInput);
  EXPECT_EQ(run.exitCode, platform::kExitRefused) << run.output;
  EXPECT_TRUE(Holds(run.output, "Standard input cannot be cleaned in place")) << run.output;
}

TEST_F(StandardStreamsTest, StandardInputHasNoNameForADirectory) {
  std::filesystem::create_directory(At("out"));
  e2e::Outcome run = e2e::RunApart({"-", "out/"}, dir.path, e2e::kSmallInput);
  EXPECT_EQ(run.exitCode, platform::kExitRefused);
  EXPECT_TRUE(Holds(run.output, "\nStandard input has no name for a file in out/; name the output"))
      << run.output;
  EXPECT_EQ(e2e::Listing(At("out")), std::vector<std::string>{});
}

// Through a shell pipeline: cleaned twice, the text is the same as cleaned
// once, and the file at the end holds it.
TEST_F(StandardStreamsTest, PipelineThroughDash) {
  e2e::WriteFile(At("news.pcb"), e2e::kSmallInput);
  const std::string kromt = KROMT_BINARY;
  const std::string line = "cd '" + dir.path + "' && cat news.pcb | '" + kromt + "' -q - - | '" +
                           kromt + "' -q - out.pcb 2>errors && '" + kromt +
                           "' -q - - < out.pcb > again.pcb";
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")), e2e::kSmallCleaned);
  EXPECT_EQ(e2e::ReadFile(At("again.pcb")), e2e::kSmallCleaned);
  EXPECT_EQ(e2e::ReadFile(At("errors")), "");
}

}  // namespace
