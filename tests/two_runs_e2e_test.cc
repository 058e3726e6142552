// Two runs on the same file: a first run writing news.pcb back is stopped
// mid-write (and found still writing once stopped), and every second run
// that would read what it writes, or write, rename or replace what it reads
// or writes, ends with "is locked!" before anything on disk changes. The
// first run then finishes whole; two started in the same instant never trip
// over each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using e2e::Outcome;
using e2e::ReadFile;
using e2e::Unbroken;
using e2e::WriteFile;

// Lines with a code that repeats the colour in force, so that the cleaned
// file differs from the input all through.
const std::string kLine = "@X1FA line of a board's news, @X1Fsaid twice.\r\n";
std::string Board(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += kLine;
  return text;
}
// Only the first code stays: every other one repeats the colour.
std::string Cleaned(const std::string& board) {
  std::string text = "@X1F";
  for (std::size_t at = 0; at < board.size(); at += kLine.size()) {
    text += "A line of a board's news, said twice.\r\n";
  }
  return text;
}

class TwoRunsE2e : public e2e::ScratchTest {};

TEST_F(TwoRunsE2e, ASecondRunOnTheFilesOfAStoppedRunIsLockedOut) {
  const std::string board = Board(48 << 20);
  const std::string cleaned = Cleaned(board);
  const std::string other = "@X07other@X07\r\n";
  WriteFile(At("other.pcb"), other);
  std::filesystem::create_directory(At("elsewhere"));
  WriteFile(At("elsewhere/news.pcb"), other);

  // The first run is held while it writes its new file. A busy machine can
  // let it write the whole file, or end, before the stop takes hold: then it
  // runs again on the original.
  e2e::Running first;
  for (int attempt = 1;; ++attempt) {
    std::filesystem::remove(At("news.BAK"));
    WriteFile(At("news.pcb"), board);
    first = e2e::StartKromt({"news.pcb"}, dir.path);
    const std::int64_t written = e2e::StopWriting(first);
    if (written > 0 && written < static_cast<std::int64_t>(cleaned.size())) break;
    kill(first.pid, SIGCONT);
    e2e::FinishKromt(first);
    ASSERT_LT(attempt, 5) << "the first run was never stopped while writing";
  }
  ASSERT_TRUE(ReadFile(At("news.pcb")) == board) << "the name holds no whole original mid-run";
  // Names made while the first run is stopped: other ways to its files.
  ASSERT_EQ(link(At("news.pcb").c_str(), At("hard.pcb").c_str()), 0);
  ASSERT_EQ(symlink("news.pcb", At("sym.pcb").c_str()), 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* keys;
    std::string locked;  // the name in "… is locked!"
  };
  const Case cases[] = {
      {"write-back of the same name", {"news.pcb"}, "", At("news.pcb")},
      {"write-back of a hard link", {"hard.pcb"}, "", At("hard.pcb")},
      {"write-back of a symbolic link", {"sym.pcb"}, "", At("news.pcb")},
      {"a named output onto the first run's output",
       {"other.pcb", "news.pcb"},
       "y",
       At("news.pcb")},
      {"a directory target holding the first run's output",
       {"elsewhere/news.pcb", "."},
       "y",
       At("news.pcb")},
      {"the first run's output as input", {"news.pcb", "copy.pcb"}, "", At("news.pcb")},
  };
  // All at once: the fatal report types its message out slowly.
  std::vector<e2e::Running> second;
  for (const Case& c : cases) second.push_back(e2e::StartKromt(c.args, dir.path, c.keys));
  for (std::size_t i = 0; i < second.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Outcome run = e2e::FinishKromt(second[i]);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(Unbroken(run.output).find(c.locked + " is locked!Type kromt ? for HELP"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("renamed to"), std::string::npos) << run.output;
  }

  ASSERT_EQ(kill(first.pid, SIGCONT), 0);
  Outcome done = e2e::FinishKromt(first);
  EXPECT_EQ(done.exitCode, 0) << done.output;
  EXPECT_TRUE(ReadFile(At("news.pcb")) == cleaned) << "news.pcb is not the whole cleaned file";
  EXPECT_TRUE(ReadFile(At("news.BAK")) == board) << "the original is not whole in news.BAK";
  EXPECT_EQ(ReadFile(At("other.pcb")), other);
  EXPECT_EQ(ReadFile(At("elsewhere/news.pcb")), other);
  // No second run left a name behind: no news.$1, no copy.pcb, no backup of
  // a link; the hard link is a name of the original, as the backup is.
  EXPECT_EQ(e2e::Listing(dir.path), (std::vector<std::string>{"elsewhere", "hard.pcb", "news.BAK",
                                                              "news.pcb", "other.pcb", "sym.pcb"}));
  EXPECT_TRUE(ReadFile(At("hard.pcb")) == board);
}

// The lock is held from the first open of the input to the end: of two
// write-backs started at once, the second says "is locked!" or runs wholly
// after the first, and the file ends cleaned once, its original in a backup.
TEST_F(TwoRunsE2e, TwoWriteBacksStartedAtOnceNeverTripOverEachOther) {
  const std::string board = Board(64 << 10);
  const std::string cleaned = Cleaned(board);
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    std::filesystem::remove_all(At("d"));
    std::filesystem::create_directory(At("d"));
    WriteFile(At("d/s.pcb"), board);
    e2e::Running runs[] = {e2e::StartKromt({"s.pcb"}, At("d")),
                           e2e::StartKromt({"s.pcb"}, At("d"))};
    int done = 0;
    for (e2e::Running& running : runs) {
      Outcome run = e2e::FinishKromt(running);
      if (run.exitCode == 0) {
        ++done;
        continue;
      }
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(Unbroken(run.output).find(At("d/s.pcb") + " is locked!"), std::string::npos)
          << run.output;
    }
    EXPECT_GE(done, 1);
    EXPECT_TRUE(ReadFile(At("d/s.pcb")) == cleaned);
    EXPECT_TRUE(ReadFile(At("d/s.BAK")) == board);
    // A second run wholly after the first finds nothing to clean.
    EXPECT_EQ(e2e::Listing(At("d")), (std::vector<std::string>{"s.BAK", "s.pcb"}));
  }
}

}  // namespace
