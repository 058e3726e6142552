// A write-back, or the replacement of an existing file, cut short at any
// point: killed outright (SIGKILL, as a crash or a power loss would), with
// its directory swapped mid-run, with a reader that goes away, with the
// output its own report's file, with its current directory removed, and run
// by a user who may not give the file its owner back. At every point the
// name holds the whole original or the whole cleaned text, and a failure
// removes only what the run made. Linux: the run's new file is found
// through /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

using e2e::Outcome;
using e2e::ReadFile;
using e2e::Unbroken;
using e2e::WriteFile;
using Names = std::vector<std::string>;

// Lines with a code that repeats the colour in force, so that the cleaned
// text differs from the input all through.
const std::string kLine = "@X1FA line of a board's news, @X1Fsaid twice.\r\n";
const std::string kCleanLine = "A line of a board's news, said twice.\r\n";
std::string Board(std::size_t lines) {
  std::string text;
  text.reserve(lines * kLine.size());
  for (std::size_t i = 0; i < lines; ++i) text += kLine;
  return text;
}
std::string Cleaned(std::size_t lines) {
  std::string text = "@X1F";
  text.reserve(lines * kCleanLine.size() + 4);
  for (std::size_t i = 0; i < lines; ++i) text += kCleanLine;
  return text;
}

// The shell's exit status of a command, as kromt's exit code.
int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WriteBackE2e : public e2e::ScratchTest {
 protected:
  std::string Sub(const std::string& name) {
    std::filesystem::create_directories(At(name));
    return At(name);
  }
};

// Stopped at a point of the run (SIGSTOP) and then killed (SIGKILL): the
// name holds a whole file while stopped and after the kill, and the next run
// cleans what is there, leaving none of the killed run's files behind.
TEST_F(WriteBackE2e, KilledAtAnyPointTheNameHoldsAWholeFile) {
  constexpr std::size_t kLines = 600000;  // about 27 MB
  const std::string board = Board(kLines), cleaned = Cleaned(kLines);
  struct Point {
    const char* name;
    std::int64_t written;  // bytes in the new file; -1: the backup has a name
  } points[] = {
      {"first bytes written", 1},
      {"half written", static_cast<std::int64_t>(cleaned.size() / 2)},
      {"all written", static_cast<std::int64_t>(cleaned.size())},
      {"backup made", -1},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    const std::string here = Sub(point.name[0] == 'b' ? "backup" : std::to_string(point.written));
    WriteFile(here + "/news.pcb", board);
    e2e::Running run = e2e::StartKromt({"news.pcb"}, here);
    if (point.written >= 0) {
      e2e::AwaitNewFile(run, point.written);
    } else {
      EXPECT_TRUE(e2e::AwaitName(here + "/news.BAK"));
    }
    ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
    const std::string stopped = ReadFile(here + "/news.pcb");
    EXPECT_TRUE(stopped == board || stopped == cleaned) << "a cut file under the name";
    ASSERT_EQ(kill(run.pid, SIGKILL), 0);
    Outcome killed = e2e::FinishKromt(run);
    EXPECT_EQ(killed.exitCode, platform::kExitSignalBase + SIGKILL);
    const std::string after = ReadFile(here + "/news.pcb");
    EXPECT_TRUE(after == board || after == cleaned) << "a cut file under the name";
    if (e2e::Exists(here + "/news.BAK")) {
      EXPECT_TRUE(ReadFile(here + "/news.BAK") == board);
    }
    // The next run finishes the work; no leftover of the killed one stays.
    Outcome next = e2e::Run({"news.pcb"}, here);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(ReadFile(here + "/news.pcb") == cleaned);
    for (const std::string& name : e2e::Listing(here)) {
      EXPECT_TRUE(name == "news.pcb" || name == "news.BAK" || name == "news.$1") << name;
    }
  }
}

// An existing file replaced from a FIFO that the test feeds: killed with
// half the text written, the old file is whole under its name and the run
// left nothing beside it.
TEST_F(WriteBackE2e, AReplacedFileKilledMidRunIsWholeAndAlone) {
  const std::string here = Sub("fed");
  WriteFile(here + "/out.pcb", "the old file\r\n");
  ASSERT_EQ(mkfifo((here + "/in.pcb").c_str(), 0644), 0);
  int feed = open((here + "/in.pcb").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  e2e::Running run = e2e::StartKromt({"in.pcb", "out.pcb"}, here, "y");
  const std::string half = Board(20000);
  ASSERT_EQ(write(feed, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  e2e::AwaitNewFile(run, 1);
  ASSERT_EQ(kill(run.pid, SIGKILL), 0);
  e2e::FinishKromt(run);
  close(feed);
  EXPECT_EQ(ReadFile(here + "/out.pcb"), "the old file\r\n");
  EXPECT_EQ(e2e::Listing(here), (Names{"in.pcb", "out.pcb"}));
}

// The directory of the input is renamed away and its name made a link to
// another directory while the run goes on: the run stays in the directory
// it started in, and the other one is never touched.
TEST_F(WriteBackE2e, ADirectorySwappedMidRunDoesNotMoveTheRun) {
  const std::string board = Board(400000), cleaned = Cleaned(400000);
  WriteFile(Sub("d") + "/news.pcb", board);
  Sub("other");
  WriteFile(At("other/news.pcb"), "another user's file");
  e2e::Running run = e2e::StartKromt({At("d/news.pcb")}, dir.path);
  e2e::AwaitNewFile(run, 1);
  ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
  std::filesystem::rename(At("d"), At("d.moved"));
  std::filesystem::create_directory_symlink("other", At("d"));
  ASSERT_EQ(kill(run.pid, SIGCONT), 0);
  Outcome done = e2e::FinishKromt(run);
  EXPECT_EQ(done.exitCode, 0) << done.output;
  EXPECT_TRUE(ReadFile(At("d.moved/news.pcb")) == cleaned);
  EXPECT_TRUE(ReadFile(At("d.moved/news.BAK")) == board);
  EXPECT_EQ(e2e::Listing(At("d.moved")), (Names{"news.BAK", "news.pcb"}));
  EXPECT_EQ(e2e::Listing(At("other")), (Names{"news.pcb"}));
  EXPECT_EQ(ReadFile(At("other/news.pcb")), "another user's file");
}

// A FIFO named as the output is written in place: when its reader goes
// away the run fails as a write, and the FIFO stays what it was.
TEST_F(WriteBackE2e, AFifoWhoseReaderLeavesIsNeverRemoved) {
  const std::string here = Sub("fifo");
  WriteFile(here + "/in.pcb", Board(200000));
  ASSERT_EQ(mkfifo((here + "/out.pcb").c_str(), 0644), 0);
  e2e::Running run = e2e::StartKromt({"in.pcb", "out.pcb"}, here, "y");
  int reader = open((here + "/out.pcb").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 1);
  close(reader);
  Outcome failed = e2e::FinishKromt(run);
  EXPECT_EQ(failed.exitCode, platform::kExitWriteFailed) << failed.output;
  EXPECT_NE(Unbroken(failed.output).find("Error writing " + here + "/out.pcb"), std::string::npos)
      << failed.output;
  struct stat st;
  EXPECT_TRUE(lstat((here + "/out.pcb").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A device node named as the output, answered "y": the write fails on the
// full device, and the node stays (as root, who may make one).
TEST_F(WriteBackE2e, ADeviceOutputThatFailsIsNeverRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string here = Sub("dev");
  WriteFile(here + "/in.pcb", Board(1000));
  ASSERT_EQ(mknod((here + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  Outcome failed = e2e::Run({"in.pcb", "full"}, here, "y");
  EXPECT_EQ(failed.exitCode, platform::kExitWriteFailed) << failed.output;
  EXPECT_NE(Unbroken(failed.output).find("No space left on device"), std::string::npos)
      << failed.output;
  struct stat st;
  ASSERT_EQ(lstat((here + "/full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
}

// The file the report goes to is no output: refused before it changes,
// whether named as itself or as /dev/stdout.
TEST_F(WriteBackE2e, TheRunsOwnReportFileIsRefusedAsTheOutput) {
  const std::string here = Sub("own");
  WriteFile(here + "/a.pcb", e2e::kSmallInput);
  const std::string kromt = "'" KROMT_BINARY "'";
  for (const std::string& output : {std::string("o.pcb"), std::string("/dev/stdout")}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(Shell("cd '" + here + "' && echo y | " + kromt + " a.pcb " + output + " > o.pcb"),
              platform::kExitRefused);
    EXPECT_NE(Unbroken(ReadFile(here + "/o.pcb")).find("is where this run writes its report"),
              std::string::npos);
    EXPECT_EQ(ReadFile(here + "/o.pcb").find("Hello world"), std::string::npos);
    EXPECT_EQ(ReadFile(here + "/a.pcb"), e2e::kSmallInput);
  }
}

// A relative output name stays relative to a current directory that was
// removed: the create fails as it would for cp, and nothing lands at the
// root.
TEST_F(WriteBackE2e, ARemovedCurrentDirectoryTakesNoOutput) {
  WriteFile(At("in.pcb"), e2e::kSmallInput);
  const std::string name = "kromt-removed-cwd-" + std::to_string(getpid()) + ".pcb";
  ASSERT_FALSE(e2e::Exists("/" + name));
  const std::string log = At("log");
  const int code =
      Shell("mkdir '" + At("gone") + "' && cd '" + At("gone") + "' && rmdir '" + At("gone") +
            "' && exec '" KROMT_BINARY "' '" + At("in.pcb") + "' " + name + " >'" + log + "' 2>&1");
  EXPECT_EQ(code, platform::kExitWriteFailed) << ReadFile(log);
  EXPECT_NE(Unbroken(ReadFile(log)).find("Cannot create " + name + ": No such file or directory"),
            std::string::npos)
      << ReadFile(log);
  EXPECT_FALSE(e2e::Exists("/" + name));
}

// A user who may write the folder but not give a file its owner back (the
// file is root's, read-only) writes it back as his own: he is told so. He
// may not link another's file either (protected hard links): the backup is
// the renamed original.
TEST_F(WriteBackE2e, AWriteBackThatChangesTheOwnerSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  if (Shell("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs setpriv";
  const std::string here = Sub("shared");
  ASSERT_EQ(chmod(here.c_str(), 0777), 0);
  WriteFile(here + "/news.pcb", e2e::kSmallInput);
  ASSERT_EQ(chmod((here + "/news.pcb").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string log = here + "/log";
  const int code = Shell("cd '" + here +
                         "' && setpriv --reuid=65534 --regid=65534 --clear-groups '" KROMT_BINARY
                         "' news.pcb >'" +
                         log + "' 2>&1");
  EXPECT_EQ(code, 0) << ReadFile(log);
  struct stat st;
  ASSERT_EQ(stat((here + "/news.pcb").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_NE(Unbroken(ReadFile(log)).find(here + "/news.pcb now belongs to nobody"),
            std::string::npos)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(here + "/news.pcb"), e2e::kSmallCleaned);
  EXPECT_EQ(ReadFile(here + "/news.BAK"), e2e::kSmallInput);
}

// Without /proc a file without a name can be given one only by its
// descriptor, where the kernel allows that; else the run makes its new file
// under a hidden name and links the backup by the input's name. Either way
// it removes a leftover of an earlier run that it can tell apart with
// certainty, and nothing else.
TEST_F(WriteBackE2e, WithoutProcTheNewFileHasAHiddenNameAndLeftoversGo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check of a sanitized build needs /proc";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the leak check of a sanitized build needs /proc";
#endif
#endif
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace without /proc needs root";
  if (Shell("unshare --mount true 2>/dev/null") != 0) GTEST_SKIP() << "needs unshare";
  const std::string here = Sub("noproc");
  WriteFile(here + "/news.pcb", e2e::kSmallInput);
  WriteFile(here + "/.kromt-1", "not a leftover: the number is not its own");
  WriteFile(here + "/stray", "a leftover");
  struct stat st;
  ASSERT_EQ(stat((here + "/stray").c_str(), &st), 0);
  std::filesystem::rename(here + "/stray", here + "/.kromt-" + std::to_string(st.st_ino));
  const std::string log = here + "/../noproc.log";
  EXPECT_EQ(Shell("cd '" + here +
                  "' && unshare --mount sh -c 'umount -l /proc && exec env "
                  "ASAN_OPTIONS=detect_leaks=0 '\\''" KROMT_BINARY "'\\'' news.pcb' >'" +
                  log + "' 2>&1"),
            0)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(here + "/news.pcb"), e2e::kSmallCleaned);
  EXPECT_EQ(ReadFile(here + "/news.BAK"), e2e::kSmallInput);
  EXPECT_EQ(e2e::Listing(here), (Names{".kromt-1", "news.BAK", "news.pcb"}));
}

}  // namespace

namespace {

// The calls that write a file or a directory to the disk and those that
// give a name, in the order of a traced run; a call that failed did neither.
std::vector<std::string> SyncsAndNames(const std::string& trace) {
  std::vector<std::string> calls;
  for (const std::string& line : e2e::OutputLines(trace)) {
    if (line.find(" = -1 ") != std::string::npos) continue;
    for (const char* call : {"fsync", "fdatasync", "linkat", "renameat2", "renameat", "rename"}) {
      if (line.rfind(std::string(call) + "(", 0) == 0) {
        calls.push_back(call[0] == 'f' ? "sync" : "name");
        break;
      }
    }
  }
  return calls;
}

// A name that held a file gets the cleaned text only once it is on the
// disk, and the new name reaches the disk too: a crash leaves the whole
// original or the whole cleaned text. A name that held nothing loses
// nothing in a crash, and its run does not wait for the disk, as cp does
// not.
TEST_F(WriteBackE2e, ANameThatHeldAFileWaitsForTheDiskAFreshOneDoesNot) {
  if (Shell("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  struct Case {
    const char* name;
    const char* args;
    const char* output;
    bool replaces;
  } cases[] = {
      {"fresh output", "a.pcb fresh.pcb", "fresh.pcb", false},
      {"existing output, answered y", "a.pcb old.pcb", "old.pcb", true},
      {"write-back", "a.pcb", "a.pcb", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string here = Sub(c.name);
    WriteFile(here + "/a.pcb", e2e::kSmallInput);
    WriteFile(here + "/old.pcb", "an older file");
    ASSERT_EQ(
        Shell("cd '" + here +
              "' && echo y | env ASAN_OPTIONS=detect_leaks=0 strace -o ../trace "
              "-e trace=fsync,fdatasync,linkat,renameat2,renameat,rename '" KROMT_BINARY "' " +
              c.args + " >/dev/null 2>&1"),
        0);
    const std::vector<std::string> calls = SyncsAndNames(ReadFile(here + "/../trace"));
    if (c.replaces) {
      // The file before the name that takes the text, the directory after it.
      ASSERT_GE(calls.size(), 3u) << ReadFile(here + "/../trace");
      EXPECT_EQ(calls.front(), "sync");
      EXPECT_EQ(calls.back(), "sync");
      EXPECT_EQ(calls[calls.size() - 2], "name");
    } else {
      EXPECT_EQ(calls, (Names{"name"})) << ReadFile(here + "/../trace");
    }
    EXPECT_EQ(ReadFile(here + "/" + c.output), e2e::kSmallCleaned);
  }
}

}  // namespace
