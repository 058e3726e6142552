// Writing back over the input: the backup names, the notice, and the two
// ways the backup can fail, through the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

using e2e::Exists;
using e2e::Listing;
using e2e::Outcome;
using e2e::ReadFile;
using e2e::WriteFile;

const std::string& kInput = e2e::kSmallInput;
const std::string& kCleaned = e2e::kSmallCleaned;

class BackupE2e : public e2e::ScratchTest {
 protected:
  std::string Renamed(const std::string& from, const std::string& to) const {
    return At(from) + " renamed to " + At(to) + "\n";
  }
};

TEST_F(BackupE2e, WriteBackTwiceThenIntoASecondFile) {
  WriteFile(At("news.pcb"), kInput);

  Outcome first = e2e::Run({"news.pcb"}, dir.path);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  const std::size_t notice = first.output.find(Renamed("news.pcb", "news.BAK"));
  const std::size_t summary = first.output.find("2 lines processed in ");
  ASSERT_NE(notice, std::string::npos) << first.output;
  EXPECT_LT(notice, summary) << first.output;
  // Only the removed codes count: the final line end came back whole.
  EXPECT_NE(first.output.find("Gain: 8 bytes (19.51%)\n\n"), std::string::npos) << first.output;
  EXPECT_EQ(ReadFile(At("news.BAK")), kInput);
  EXPECT_EQ(ReadFile(At("news.pcb")), kCleaned);

  // Nothing left to clean: no backup, and the file is not touched.
  struct stat before, after;
  ASSERT_EQ(stat(At("news.pcb").c_str(), &before), 0);
  Outcome second = e2e::Run({"news.pcb"}, dir.path);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find(At("news.pcb") + " has nothing to clean; it is left as it is.\n"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("renamed"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("Gain: 0 bytes (0.00%)"), std::string::npos) << second.output;
  EXPECT_EQ(ReadFile(At("news.BAK")), kInput);
  EXPECT_EQ(ReadFile(At("news.pcb")), kCleaned);
  ASSERT_EQ(stat(At("news.pcb").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  Outcome third = e2e::Run({"news.pcb", "other.pcb"}, dir.path);
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_EQ(third.output.find("renamed"), std::string::npos) << third.output;
  EXPECT_EQ(ReadFile(At("other.pcb")), kCleaned);
  EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"news.BAK", "news.pcb", "other.pcb"}));
}

TEST_F(BackupE2e, WriteBackWithoutAFinalLineEndAddsNone) {
  WriteFile(At("news"), "@X07a@X07\r\nb");
  Outcome run = e2e::Run({"news", "="}, dir.path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(Renamed("news", "news.BAK")), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(At("news")), "@X07a\r\nb");
  EXPECT_NE(run.output.find("Gain: 4 bytes (33.33%)"), std::string::npos) << run.output;
}

// The fatal report types its message slowly, so the failing runs go at once.
TEST_F(BackupE2e, FailedBackupsChangeNothing) {
  for (const char* sub : {"full", "fcntl", "flock"}) {
    ASSERT_EQ(mkdir(At(sub).c_str(), 0755), 0);
    WriteFile(At(std::string(sub) + "/a"), kInput);
  }
  // Every name the backup may take is taken, but the one with 99.
  WriteFile(At("full/a.BAK"), "old");
  for (int n = 1; n <= 98; ++n) WriteFile(At("full/a.$" + std::to_string(n)), "old");
  // Locks held by this process: another process's, seen from kromt.
  int fcntlHolder = open(At("fcntl/a").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fcntlHolder, F_SETLK, &lock), 0);
  int flockHolder = open(At("flock/a").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(flockHolder, LOCK_SH), 0);

  struct Case {
    const char* sub;
    std::string message;
    std::size_t entries;
  };
  const Case cases[] = {
      {"full",
       "Error renaming " + At("full/a") +
           ": a.BAK and a.$1 to a.$98 are all taken\nType kromt ? for HELP\n",
       100},
      {"fcntl", At("fcntl/a") + " is locked!\nType kromt ? for HELP\n", 1},
      {"flock", At("flock/a") + " is locked!\nType kromt ? for HELP\n", 1},
  };
  std::vector<e2e::Running> running;
  for (const Case& c : cases) running.push_back(e2e::StartKromt({"a"}, At(c.sub)));
  for (std::size_t i = 0; i < running.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.sub);
    Outcome outcome = e2e::FinishKromt(running[i]);
    EXPECT_EQ(outcome.exitCode, platform::kExitBackupFailed) << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("renamed to"), std::string::npos) << outcome.output;
    EXPECT_EQ(ReadFile(At(std::string(c.sub) + "/a")), kInput);
    EXPECT_EQ(Listing(At(c.sub)).size(), c.entries);
  }
  EXPECT_FALSE(Exists(At("full/a.$99")));
  EXPECT_EQ(ReadFile(At("full/a.BAK")), "old");
  close(fcntlHolder);
  close(flockHolder);
  // A nightly run of a file that is clean by now needs no free name.
  WriteFile(At("full/a"), kCleaned);
  Outcome nightly = e2e::Run({"a"}, At("full"));
  EXPECT_EQ(nightly.exitCode, 0) << nightly.output;
  EXPECT_EQ(Listing(At("full")).size(), 100u);
}

}  // namespace
