// Runs that fail or are cut short lose no data: a full file system, an
// unreadable input, a directory that takes no output, a read error and the
// ending signals, each through the real binary and a real fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

using e2e::AwaitNewFile;
using e2e::Listing;
using e2e::Outcome;
using e2e::ReadFile;
using e2e::Unbroken;
using e2e::WriteFile;
using Names = std::vector<std::string>;

// Lines without a redundant code, so that the output is as large as the input.
std::string Lines(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "@X1FA line of a display file, @X0Eas long as it takes.\r\n";
  return text;
}

template <typename Condition>
bool WaitFor(Condition holds) {
  for (int i = 0; i < 1000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool IsFifo(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class FaultsE2e : public e2e::ScratchTest {
 protected:
  void TearDown() override {
    for (const std::string& mount : mounts) umount2(mount.c_str(), MNT_DETACH);
    e2e::ScratchTest::TearDown();
  }
  std::string MakeDir(const std::string& name) {
    mkdir(At(name).c_str(), 0755);
    return At(name);
  }
  // A file system of 64 KiB (or the size given) at the name; false where
  // this process may not mount one.
  bool MountSmall(const std::string& name, const std::string& size = "64k") {
    std::string where = MakeDir(name);
    const std::string options = "size=" + size;
    if (geteuid() != 0 || mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    mounts.push_back(where);
    return true;
  }

  Names mounts;
};

// Root reads and writes whatever the modes say. So that kromt meets the
// modes as a user would, the runs of this test process lose that power
// (their capability bounding set drops it); the tests themselves keep it.
bool ModesBindKromt() {
  if (geteuid() != 0) return true;
  return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

const std::string& kHint = e2e::kHelpHint;

// A run that must fail: its exit code, its message, and what the directory
// holds afterwards.
struct FailingRun {
  const char* name;
  e2e::Running running;
  int exitCode;
  std::string message;
  std::string place;
  Names left;
};

void Check(FailingRun& c) {
  SCOPED_TRACE(c.name);
  Outcome outcome = e2e::FinishKromt(c.running);
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
  EXPECT_NE(Unbroken(outcome.output).find(c.message), std::string::npos) << outcome.output;
  EXPECT_EQ(Listing(c.place), c.left);
}

// The FIFO holds no byte that kromt has not read.
bool AllTaken(int feed) {
  int pending = -1;
  return ioctl(feed, FIONREAD, &pending) == 0 && pending == 0;
}

TEST_F(FaultsE2e, FullFileSystemRemovesThePartialOutput) {
  if (!MountSmall("full") || !MountSmall("small") || !MountSmall("barred", "80m")) {
    GTEST_SKIP() << "a full file system needs root, to mount a 64 KiB tmpfs";
  }
  const bool modesBind = ModesBindKromt();
  // Writing back: the input fits, input and output together do not.
  const std::string input = Lines(40000);
  WriteFile(At("full/a"), input);
  // Into a second file: the output alone does not fit.
  const std::string big = Lines(100000);
  WriteFile(At("big"), big);
  // Writing back a file too large to be there twice, the run stopped once
  // its new file is being written, so that the directory can be closed
  // mid-run: then neither the backup nor the new name can be made, and the
  // input must stay as it is.
  e2e::Running barred;
  const std::string large = "@X07@X07" + Lines(30 << 20);  // with a code to clean
  if (modesBind) {
    WriteFile(At("barred/a"), large);
    barred = e2e::StartKromt({"a"}, At("barred"));
    AwaitNewFile(barred);
    kill(barred.pid, SIGSTOP);
    chmod(At("barred").c_str(), 0555);
    kill(barred.pid, SIGCONT);
  }
  FailingRun cases[] = {
      {"write back", e2e::StartKromt({"a"}, At("full")), platform::kExitWriteFailed,
       "Error writing " + At("full/a") + ": No space left on device; " + At("full/a") +
           " is unchanged",
       At("full"), Names{"a"}},
      {"second file", e2e::StartKromt({"big", "small/b"}, dir.path), platform::kExitWriteFailed,
       "Error writing " + At("small/b") + ": No space left on device" + kHint, At("small"),
       Names{}},
  };
  for (FailingRun& c : cases) Check(c);
  EXPECT_EQ(ReadFile(At("full/a")), input);
  EXPECT_EQ(ReadFile(At("big")), big);
  if (!modesBind) GTEST_SKIP() << "root could not give up writing everywhere";
  FailingRun way{"directory closed mid-run",
                 barred,
                 platform::kExitBackupFailed,
                 "Error renaming " + At("barred/a") + " to a.BAK: Permission denied" + kHint,
                 At("barred"),
                 Names{"a"}};
  Check(way);
  chmod(At("barred").c_str(), 01777);
  EXPECT_TRUE(ReadFile(At("barred/a")) == large);
}

// The same directory reached through a bind mount is the input's own
// entry: the run writes it back, with its backup.
TEST_F(FaultsE2e, TheInputReachedThroughABindMountIsWrittenBack) {
  const std::string input = "@X07@X07" + Lines(1000);
  WriteFile(MakeDir("d1") + "/f.pcb", input);
  const std::string bound = MakeDir("d2");
  if (geteuid() != 0 || mount(At("d1").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a bind mount needs root";
  }
  mounts.push_back(bound);
  Outcome run = e2e::Run({"d1/f.pcb", "d2/f.pcb"}, dir.path, "y");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("renamed to " + At("d1/f.BAK")), std::string::npos) << run.output;
  EXPECT_TRUE(ReadFile(At("d1/f.BAK")) == input);
  EXPECT_TRUE(ReadFile(At("d1/f.pcb")) == input.substr(4));
  EXPECT_EQ(Listing(At("d1")), (Names{"f.BAK", "f.pcb"}));
}

// A full disk under an output that is replaced: the file a link leads to,
// and a file with a second name, keep their old text under every name.
TEST_F(FaultsE2e, AFullDiskLeavesEveryNameOfAReplacedFileWhole) {
  if (!MountSmall("small")) GTEST_SKIP() << "a full file system needs root";
  WriteFile(At("big"), Lines(100000));
  WriteFile(At("small/t.pcb"), "old t");
  WriteFile(At("small/h1.pcb"), "old h");
  ASSERT_EQ(link(At("small/h1.pcb").c_str(), At("small/h2.pcb").c_str()), 0);
  ASSERT_EQ(symlink(At("small/t.pcb").c_str(), At("lnk.pcb").c_str()), 0);
  for (const char* output : {"lnk.pcb", "small/h1.pcb"}) {
    SCOPED_TRACE(output);
    Outcome run = e2e::Run({"big", output}, dir.path, "y");
    EXPECT_EQ(run.exitCode, platform::kExitWriteFailed) << run.output;
    EXPECT_NE(Unbroken(run.output).find("No space left on device"), std::string::npos)
        << run.output;
    EXPECT_NE(Unbroken(run.output).find(" is unchanged"), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadFile(At("small/t.pcb")), "old t");
  EXPECT_EQ(ReadFile(At("small/h1.pcb")), "old h");
  EXPECT_EQ(ReadFile(At("small/h2.pcb")), "old h");
  struct stat one, two;
  ASSERT_EQ(stat(At("small/h1.pcb").c_str(), &one), 0);
  ASSERT_EQ(stat(At("small/h2.pcb").c_str(), &two), 0);
  EXPECT_EQ(one.st_ino, two.st_ino);
  EXPECT_EQ(std::filesystem::read_symlink(At("lnk.pcb")), At("small/t.pcb"));
  EXPECT_EQ(Listing(At("small")), (Names{"h1.pcb", "h2.pcb", "t.pcb"}));
}

TEST_F(FaultsE2e, UnreadableInputReadErrorAndUnwritableDirectory) {
  const bool modesBind = ModesBindKromt();
  const std::string input = Lines(100);
  for (const char* sub : {"back", "second"}) {
    WriteFile(MakeDir(sub) + "/a", input);
    chmod(At(std::string(sub) + "/a").c_str(), 0);
  }
  WriteFile(At("in"), input);
  chmod(MakeDir("closed").c_str(), 0555);
  // A directory that may not be searched hides its files: the input there
  // is refused as denied, not as missing.
  WriteFile(MakeDir("hidden") + "/a", input);
  chmod(At("hidden").c_str(), 0600);
  // The process's own memory reads as a file that fails at its first byte.
  const bool memory = access("/proc/self/mem", F_OK) == 0;
  std::vector<FailingRun> cases;
  if (memory) {
    cases.push_back({"read error", e2e::StartKromt({"/proc/self/mem", "b"}, MakeDir("mem")),
                     platform::kExitReadFailed,
                     "Error reading /proc/self/mem: Input/output error" + kHint, At("mem"),
                     Names{}});
  }
  if (modesBind) {
    cases.push_back(
        {"write back", e2e::StartKromt({"a"}, At("back")), platform::kExitReadFailed,
         "Cannot read " + At("back/a") + ": Permission denied; " + At("back/a") + " is unchanged",
         At("back"), Names{"a"}});
    cases.push_back({"second file", e2e::StartKromt({"a", "b"}, At("second")),
                     platform::kExitReadFailed,
                     "Cannot read " + At("second/a") + ": Permission denied" + kHint, At("second"),
                     Names{"a"}});
    cases.push_back({"closed directory", e2e::StartKromt({"in", "closed/b"}, dir.path),
                     platform::kExitWriteFailed,
                     "Cannot create " + At("closed/b") + ": Permission denied" + kHint,
                     At("closed"), Names{}});
    cases.push_back({"input in a directory that may not be searched",
                     e2e::StartKromt({"hidden/a", "b"}, dir.path), platform::kExitRefused,
                     "File hidden/a cannot be looked up: Permission denied.", At("hidden"),
                     Names{"a"}});
  }
  for (FailingRun& c : cases) Check(c);
  chmod(At("hidden").c_str(), 0755);
  EXPECT_EQ(ReadFile(At("hidden/a")), input);
  chmod(At("back/a").c_str(), 0644);
  EXPECT_EQ(ReadFile(At("back/a")), input);
  chmod(At("closed").c_str(), 0755);
  if (!memory) GTEST_SKIP() << "no /proc/self/mem to fail a read";
  if (!modesBind) GTEST_SKIP() << "root could not give up reading every file";
}

// Into a second file the input is a FIFO that this test feeds, so that a
// run is surely in its line loop when the signal comes. A FIFO cannot be
// written back: there the input is a large file, and the run is stopped
// once its output exists and gets the signal as it goes on.
// Every signal whose default ends a process, not only those of a terminal.
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGUSR1, SIGUSR2,
                              SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR};

TEST_F(FaultsE2e, EndingSignalsPutTheInputBack) {
  // Where the caller ignores a signal, kromt leaves it ignored; these runs
  // must meet each one.
  for (int s : kEndingSignals) std::signal(s, SIG_DFL);
  struct Case {
    int signal;
    bool writeBack;
    std::string place;
    int feed = -1;
    e2e::Running running;
  };
  std::vector<Case> cases;
  const std::string large = Lines(24 << 20);
  for (int s : kEndingSignals) {
    for (bool writeBack : {true, false}) {
      Case c{s, writeBack, MakeDir(std::to_string(s) + (writeBack ? "back" : "second")), -1, {}};
      if (writeBack) {
        WriteFile(c.place + "/a", large);
      } else {
        ASSERT_EQ(mkfifo((c.place + "/a").c_str(), 0644), 0);
        // Read and write: the open does not wait for a reader.
        c.feed = open((c.place + "/a").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(c.feed, 0);
        c.running = e2e::StartKromt({"a", "b"}, c.place);
      }
      cases.push_back(c);
    }
  }
  const std::string lines = Lines(20000);
  for (Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.writeBack ? " write back" : " second file"));
    if (c.writeBack) {
      c.running = e2e::StartKromt({"a"}, c.place);
      AwaitNewFile(c.running);
      kill(c.running.pid, SIGSTOP);
      kill(c.running.pid, c.signal);
      kill(c.running.pid, SIGCONT);
    } else {
      ASSERT_EQ(write(c.feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
      // Every byte taken: the output is open and guarded.
      EXPECT_TRUE(WaitFor([&] { return AllTaken(c.feed); }));
      kill(c.running.pid, c.signal);
    }
    EXPECT_TRUE(WaitFor([&] {
      siginfo_t info = {};
      return waitid(P_PID, c.running.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == c.running.pid;
    })) << "still running";
    kill(c.running.pid, SIGKILL);  // a run that outlived its signal fails the test, not the suite
    Outcome outcome = e2e::FinishKromt(c.running);
    if (c.feed >= 0) close(c.feed);
    EXPECT_EQ(outcome.exitCode, platform::kExitSignalBase + c.signal) << outcome.output;
    // The log ends its last line and the notice's with LF, as every run's log does.
    EXPECT_EQ(outcome.output.find('\r'), std::string::npos) << outcome.output;
    EXPECT_TRUE(outcome.output.ends_with("\nInterrupted.\n")) << outcome.output;
    EXPECT_EQ(Listing(c.place), Names{"a"});
    if (c.writeBack) {
      EXPECT_TRUE(ReadFile(c.place + "/a") == large);
    } else {
      EXPECT_TRUE(IsFifo(c.place + "/a"));
    }
  }
}

}  // namespace

namespace {

// A FIFO named as the output was there before the run: a signal in the
// middle of writing to it must leave it there, as it must a device.
TEST_F(FaultsE2e, AnInterruptedRunLeavesAFifoItWroteTo) {
  std::signal(SIGINT, SIG_DFL);
  WriteFile(At("in"), Lines(1 << 20));
  ASSERT_EQ(mkfifo(At("out").c_str(), 0644), 0);
  // Read and write: the run's open does not wait for a reader, and its
  // writes stop once the FIFO is full.
  int fifo = open(At("out").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  e2e::Running running = e2e::StartKromt({"in", "out"}, dir.path, "y");
  EXPECT_TRUE(WaitFor([&] {
    int waiting = 0;
    return ioctl(fifo, FIONREAD, &waiting) == 0 && waiting > 0;
  })) << "nothing written";
  kill(running.pid, SIGINT);
  Outcome outcome = e2e::FinishKromt(running);
  close(fifo);
  EXPECT_EQ(outcome.exitCode, platform::kExitSignalBase + SIGINT) << outcome.output;
  EXPECT_TRUE(IsFifo(At("out")));
}

}  // namespace
