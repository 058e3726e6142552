// The output target through the binary: the refusals, the overwrite
// question and its answers, directory targets, and outputs that are the
// input itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

const std::string kInput = "@X1Fa@X1Fb\r\n";
const std::string kCleaned = "@X1Fab\r\n";
const std::string kQuestion = " already exists. Overwrite (Y/N)? <N>: ";

// The lines a run wrote below the title line and the empty line after it.
std::vector<std::string> BelowTitle(const std::string& output) {
  std::vector<std::string> lines = e2e::OutputLines(output);
  if (lines.size() < 2 || lines[0].find("Kromt") == std::string::npos || !lines[1].empty()) {
    ADD_FAILURE() << "no title line and empty line above:\n" << output;
    return lines;
  }
  return {lines.begin() + 2, lines.end()};
}

// A typed name as the messages show it.
std::string AsKnown(std::string name) {
  if (platform::NamesFoldCase()) {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return name;
}

class TargetTest : public e2e::ScratchTest {
 protected:
  void SetUp() override {
    e2e::ScratchTest::SetUp();
    full = std::filesystem::canonical(dir.path).string();
    e2e::WriteFile(At("news.pcb"), kInput);
  }

  // A run that must refuse: the exit code of a refused name (a declined
  // question: 0), exactly the expected lines below the title, and nothing on
  // disk changed.
  void ExpectRefusal(const std::vector<std::string>& args, const std::string& keys,
                     const std::vector<std::string>& lines, int code = platform::kExitRefused) {
    auto before = e2e::Snapshot(dir.path);
    e2e::Outcome run = e2e::Run(args, dir.path, keys);
    EXPECT_EQ(run.exitCode, code) << run.output;
    EXPECT_EQ(BelowTitle(run.output), lines) << run.output;
    EXPECT_EQ(e2e::Snapshot(dir.path), before);
  }

  std::string full;  // the scratch directory as the program expands it
};

TEST_F(TargetTest, MissingInputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    std::string why;
  };
  std::filesystem::create_directory(At("art"));
  const Case cases[] = {
      {{"nosuch.pcb"}, "nosuch.pcb", " not found."},
      {{"nosuch.pcb", "out.pcb"}, "nosuch.pcb", " not found."},
      {{"art"}, "art", " is a directory, not a file."},  // a directory is no input file
      {{"art/", "out.pcb"}, "art/", " is a directory, not a file."},
      {{"nosuch/"}, "nosuch/", " not found."},
      {{"../nosuch/x.pcb"}, "../nosuch/x.pcb", " not found."},  // relative stays relative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ExpectRefusal(c.args, "", {"File " + AsKnown(c.typed) + c.why});
  }
}

// Where names are case-sensitive, NEWS.PCB is not news.pcb, and the message
// must not name the file that is there.
TEST_F(TargetTest, OtherCaseOfTheInputIsNotFoundWhereCaseCounts) {
  if (platform::NamesFoldCase()) GTEST_SKIP() << "names fold case here";
  ExpectRefusal({"NEWS.PCB"}, "", {"File NEWS.PCB not found."});
}

// A pattern could match many files; it names none to read or replace.
TEST_F(TargetTest, WildcardPatternsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string pattern;
  };
  const Case cases[] = {
      {{"*.pcb"}, "*.pcb"},
      {{"news.pc?", "out.pcb"}, "news.pc?"},
      {{"nosuch*"}, "nosuch*"},
      {{"news.pcb", "*.pcb"}, "*.pcb"},
      {{"news.pcb", "out?.pcb"}, "out?.pcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ExpectRefusal(c.args, "y",
                  {"File " + AsKnown(c.pattern) + " names no single file: ? and * are wildcards."});
  }
}

// Every key but "Y" and "y" declines, a function key (either as a terminal
// sends it or as a PC keyboard gives it) and the end of the input included.
TEST_F(TargetTest, ExistingOutputIsKeptUnlessTheAnswerIsYes) {
  e2e::WriteFile(At("out.pcb"), "old");
  const std::string keys[] = {"n", "N",  "\r", "\n", "\x1b", "\x1b[11~", std::string("\0;", 2),
                              "j", " y", ""};
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    ExpectRefusal({"news.pcb", "out.pcb"}, key, {full + "/out.pcb" + kQuestion + "No"},
                  platform::kExitDone);
  }
}

TEST_F(TargetTest, ExistingOutputIsReplacedAfterYes) {
  for (const std::string key : {"Y", "y"}) {
    SCOPED_TRACE(key);
    e2e::WriteFile(At("out.pcb"), "old");
    e2e::Outcome run = e2e::Run({"news.pcb", "out.pcb", "ignored"}, dir.path, key);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines = BelowTitle(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines[0], full + "/out.pcb" + kQuestion + "Yes");
    EXPECT_EQ(e2e::ReadFile(At("out.pcb")), kCleaned);
    EXPECT_EQ(e2e::Listing(dir.path), (std::vector<std::string>{"news.pcb", "out.pcb"}))
        << "a backup of a file that is not the input";
  }
}

TEST_F(TargetTest, HiddenInputIsFound) {
  e2e::WriteFile(At(".news.pcb"), kInput);
  e2e::Outcome run = e2e::Run({".news.pcb", "out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")), kCleaned);
}

// A directory receives the output under the input's name and extension,
// with or without a closing "/"; an existing file there is asked about
// under the full name formed for it.
TEST_F(TargetTest, DirectoryTargetTakesTheInputsName) {
  std::filesystem::create_directory(At("out"));
  for (const std::string target : {"out", "out/"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(At("out/news.pcb"));
    e2e::Outcome run = e2e::Run({"news.pcb", target}, dir.path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Overwrite"), std::string::npos) << run.output;
    EXPECT_EQ(e2e::ReadFile(At("out/news.pcb")), kCleaned);
  }
  ExpectRefusal({"news.pcb", "out/"}, "n", {full + "/out/news.pcb" + kQuestion + "No"},
                platform::kExitDone);
}

// "=" and a single argument write back without a question; the input is
// kept under its backup name.
TEST_F(TargetTest, EqualsSignOrOneArgumentWritesBack) {
  const std::vector<std::string> argsList[] = {{"news.pcb", "="}, {"news.pcb"}};
  for (const auto& args : argsList) {
    SCOPED_TRACE(args.size());
    e2e::WriteFile(At("news.pcb"), kInput);
    std::filesystem::remove(At("news.BAK"));
    e2e::Outcome run = e2e::Run(args, dir.path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Overwrite"), std::string::npos) << run.output;
    EXPECT_EQ(e2e::ReadFile(At("news.pcb")), kCleaned);
    EXPECT_EQ(e2e::ReadFile(At("news.BAK")), kInput);
  }
}

// Another spelling, a symbolic link or another path to the directory of
// the input is the input itself: after the question (which names the file
// in full) the run takes the write-back road, and the input's bytes survive
// under the backup name. (A hard link is a name of its own: see the links
// table.)
TEST_F(TargetTest, OutputThatIsTheInputItselfKeepsTheInput) {
  ASSERT_EQ(symlink("news.pcb", At("sym.pcb").c_str()), 0);
  ASSERT_EQ(symlink(".", At("here").c_str()), 0);
  for (const std::string target :
       {"./news.pcb", "sym.pcb", "here/news.pcb", "/proc/self/cwd/news.pcb"}) {
    SCOPED_TRACE(target);
    e2e::Outcome run = e2e::Run({"news.pcb", target}, dir.path, "y");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines = BelowTitle(run.output);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines[0].substr(lines[0].find(" already")), kQuestion + "Yes");
    EXPECT_EQ(e2e::ReadFile(At("news.BAK")), kInput) << run.output;
    EXPECT_EQ(e2e::ReadFile(At("news.pcb")), kCleaned);
    // Back to the start: the cleaned file out of the way, the input in place.
    std::filesystem::remove(At("news.pcb"));
    std::filesystem::rename(At("news.BAK"), At("news.pcb"));
  }
  EXPECT_EQ(std::filesystem::read_symlink(At("sym.pcb")), "news.pcb");
}

// An empty name, and the file that this run's own report goes to, are no
// output: both are refused before anything changes.
TEST_F(TargetTest, NoNameAndTheRunsOwnReportAreRefused) {
  ExpectRefusal({"news.pcb", ""}, "y", {"No output name given."});
  ExpectRefusal({"news.pcb", "/dev/stdout"}, "y",
                {"File /dev/stdout is where this run writes its report; name another file for "
                 "the output."});
}

}  // namespace
