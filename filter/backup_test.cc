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

// A death test's child ends with the outcome's code, its message on
// standard error.
[[noreturn]] void ExitWithOutcome(const RunOutcome& outcome) {
  std::fprintf(stderr, "%s\n", outcome.message.c_str());
  std::exit(outcome.code);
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
    fs::remove_all(dir);
  }
  // The run as the output target leaves it for a write-back of `name`.
  RunValues WriteBack(const std::string& name) {
    RunValues run;
    run.inFile = run.outFile = dir + "/" + name;
    run.writeBack = true;
    return run;
  }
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
    RunValues run = WriteBack(c.input);
    platform::ConStartMemory(200, 25);
    MakeBackup(run);
    const std::string backup = dir + "/" + c.backup;
    EXPECT_EQ(run.inFile, backup);
    EXPECT_EQ(run.outFile, dir + "/" + c.input);
    EXPECT_FALSE(fs::exists(run.outFile));
    EXPECT_EQ(ReadFile(backup), "the input");
    EXPECT_EQ(platform::MemRowText(1), run.outFile + " renamed to " + backup);
    EXPECT_EQ(platform::ConRow(), 2);
    // Nothing else changed: the taken names hold what they held.
    WriteFile(run.outFile, "the input");
    fs::remove(backup);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(BackupTest, InterruptionAfterTheRenamePutsTheInputBack) {
  WriteFile(dir + "/news.pcb", "the input");
  Occupy({"news.BAK"});
  RunValues run = WriteBack("news.pcb");
  MakeBackup(run);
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
  RunValues run = WriteBack("news.pcb");
  const std::string last = dir + "/news.$98";
  ExpectFailed(MakeBackup(run), platform::kExitBackupFailed, "Error renaming " + last);
  // The name with 99 is free, yet never tried.
  EXPECT_EQ(Snapshot(dir), before);
}

TEST_F(BackupTest, LockedInputStopsAtTheFirstAttempt) {
  WriteFile(dir + "/news.pcb", "the input");
  RunValues run = WriteBack("news.pcb");
  // This process's lock is another process's to the death test's child.
  int fd = open(run.outFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  EXPECT_EXIT(ExitWithOutcome(MakeBackup(run)),
              ::testing::ExitedWithCode(platform::kExitBackupFailed),
              Literal(run.outFile + " is locked!\n"));
  close(fd);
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
        std::exit(RunKromt());
      },
      ::testing::ExitedWithCode(platform::kExitWriteFailed),
      Literal("Error writing " + dir + "/news.pcb"));
  EXPECT_EQ(Snapshot(dir), (Contents{{"news.pcb", input}}));
}

}  // namespace
}  // namespace filter
