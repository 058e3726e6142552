#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "tests/scratch.h"

namespace filter {
namespace {

namespace fs = std::filesystem;

using scratch::Contents;
using scratch::ReadFile;
using scratch::Snapshot;
using scratch::WriteFile;

// The text as a pattern that matches just itself.
std::string Literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A death test's child shows its memory screen on the way out, so that the
// parent can match the fatal report.
void DumpScreen() {
  for (int row = 1; row <= 25; ++row)
    std::fprintf(stderr, "%s\n", platform::MemRowText(row).c_str());
}

// A backup that failed: the run ends with the code and the message.
void ExpectFailed(const RunOutcome& outcome, int code, const std::string& message) {
  EXPECT_EQ(outcome.end, RunEnd::Failed);
  EXPECT_EQ(outcome.code, code);
  EXPECT_EQ(outcome.message, message);
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch::MakeScratchDir().path;
    platform::ConStartMemory(200, 25);  // wide enough for a full path on one row
  }
  void TearDown() override {
    platform::ReleaseGuards();
    platform::SetWriteFault(-1, 0);
    platform::CloseText(in);
    platform::ClosePlace(run.place);
    fs::remove_all(dir);
  }
  // The run as the output target and the opening leave it for a write-back
  // of `name`: its place open, the input open in it.
  void WriteBack(const std::string& name) {
    run = RunValues{};
    run.inFile = name;
    run.inPath = run.outPath = dir + "/" + name;
    run.writeBack = true;
    int error = 0;
    ASSERT_TRUE(platform::OpenPlace(run.place, run.inPath, error));
    platform::CloseText(in);
    ASSERT_TRUE(platform::OpenTextInAt(in, run.place));
    run.inFound = platform::IdentityOfOpen(in.fd);
  }
  RunValues run;
  platform::TextIn in;
  // Existing backups: files holding their own name, or directories ("name/").
  void Occupy(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      if (name.back() == '/') {
        fs::create_directory(dir + "/" + name);
      } else {
        WriteFile(dir + "/" + name, name);
      }
    }
  }

  std::string dir;
};

struct BackupCase {
  const char* input;
  std::vector<std::string> taken;
  const char* backup;
};

TEST_F(BackupTest, FirstFreeCandidateNeverReplacingOne) {
  const BackupCase cases[] = {
      {"news.pcb", {}, "news.BAK"},
      {"news.pcb", {"news.BAK"}, "news.$1"},
      {"news.pcb", {"news.BAK", "news.$1", "news.$2"}, "news.$3"},
      {"news.pcb", {"news.BAK", "news.$2"}, "news.$1"},
      {"news.pcb", {"news.BAK/", "news.$1/"}, "news.$2"},  // directories are taken names too
      {"news.asc", {"news.BAK"}, "news.$1"},               // news.txt's backup already there
      {"old.BAK", {}, "old.$1"},                           // its own name is the first candidate
      {"news", {}, "news.BAK"},
      {"report.final.text", {}, "report.final.BAK"},
      {".profile", {}, ".profile.BAK"},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " with " + std::to_string(c.taken.size()) + " taken");
    fs::remove_all(dir);
    fs::create_directory(dir);
    Occupy(c.taken);
    WriteFile(dir + "/" + c.input, "the input");
    Contents before = Snapshot(dir);
    WriteBack(c.input);
    platform::ConStartMemory(200, 25);
    EXPECT_FALSE(Ended(MakeBackup(run, in)));
    const std::string backup = dir + "/" + c.backup;
    EXPECT_EQ(run.backupPath, backup);
    // A second name of the input, which keeps its own.
    EXPECT_EQ(ReadFile(run.inPath), "the input");
    EXPECT_TRUE(platform::SameEntry(backup, run.inPath));
    EXPECT_EQ(platform::MemRowText(1), run.inPath + " renamed to " + backup);
    EXPECT_EQ(platform::ConRow(), 2);
    // Nothing else changed: the taken names hold what they held.
    fs::remove(backup);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(BackupTest, InterruptionBeforeTheOutputHasTheNameTakesTheBackupAway) {
  WriteFile(dir + "/news.pcb", "the input");
  Occupy({"news.BAK"});
  WriteBack("news.pcb");
  MakeBackup(run, in);
  platform::RunGuardsOnSignal();
  EXPECT_EQ(ReadFile(dir + "/news.pcb"), "the input");
  EXPECT_FALSE(fs::exists(dir + "/news.$1"));
  EXPECT_EQ(ReadFile(dir + "/news.BAK"), "news.BAK");
}

TEST_F(BackupTest, AllNinetyNineNamesTakenStopsNamingTheLast) {
  std::vector<std::string> taken = {"news.BAK"};
  for (int n = 1; n <= 98; ++n) taken.push_back("news.$" + std::to_string(n));
  Occupy(taken);
  WriteFile(dir + "/news.pcb", "the input");
  Contents before = Snapshot(dir);
  WriteBack("news.pcb");
  ExpectFailed(MakeBackup(run, in), platform::kExitBackupFailed,
               "Error renaming " + run.inPath + ": news.BAK and news.$1 to news.$98 are all taken");
  // The name with 99 is free, yet never tried.
  EXPECT_EQ(Snapshot(dir), before);
}

// A refusal other than a taken name refuses every candidate alike: the
// first one's is reported, with both names.
TEST_F(BackupTest, AnotherRefusalStopsAtTheFirstCandidate) {
  WriteFile(dir + "/news.pcb", "the input");
  WriteBack("news.pcb");
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  RunOutcome outcome = MakeBackup(run, in);
  fs::permissions(dir, fs::perms::owner_all);
  ExpectFailed(outcome, platform::kExitBackupFailed,
               "Error renaming " + run.inPath + " to news.BAK: Permission denied");
  EXPECT_EQ(Snapshot(dir), (Contents{{"news.pcb", "the input"}}));
}

// The whole write-back run through the write-fault seam: a full disk in the
// middle of the output.
TEST_F(BackupTest, FailingWriteOfAWriteBackRunLeavesTheInputWhole) {
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "@X1Fline @X1F" + std::to_string(i) + "\r\n";
  WriteFile(dir + "/news.pcb", input);
  const char* argv[] = {"kromt", "news.pcb"};
  EXPECT_EXIT(
      {
        std::atexit(DumpScreen);
        if (chdir(dir.c_str()) != 0) std::_Exit(99);
        platform::ArgCapture(2, argv);
        platform::SetWriteFault(1000, ENOSPC);
        std::exit(RunKromt(ReadCommandLine()));
      },
      ::testing::ExitedWithCode(platform::kExitWriteFailed),
      Literal("Error writing " + dir + "/news.pcb"));
  EXPECT_EQ(Snapshot(dir), (Contents{{"news.pcb", input}}));
}

}  // namespace
}  // namespace filter
