#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/console.h"
#include "tests/scratch.h"

namespace platform {
namespace {

// Every test runs in a fresh temporary directory, which is also the current
// directory, so relative names mean files of this test alone.
class DosTest : public scratch::InScratchDir {
 protected:
  void SetUp() override {
    scratch::InScratchDir::SetUp();
    dir_ = dir.path;
  }
  void TearDown() override {
    SetWriteFault(-1, 0);
    ReleaseGuards();
    scratch::InScratchDir::TearDown();
  }

  static void Put(const std::string& name, const std::string& bytes) {
    scratch::WriteFile(name, bytes);
  }
  static std::string Get(const std::string& name) { return scratch::ReadFile(name); }
  static bool Exists(const std::string& name) { return scratch::Exists(name); }

  std::string dir_;  // the temporary directory as getcwd spells it
};

// --- command line ----------------------------------------------------------

TEST_F(DosTest, ArgumentsAreTakenAsTheShellSplitThem) {
  std::string longName(300, 'n');
  const char* argv[] = {"./bin/kromt", "news file.pcb", longName.c_str(), "="};
  ArgCapture(4, argv);
  EXPECT_EQ(ArgCount(), 3);
  EXPECT_EQ(ArgText(0), "./bin/kromt");
  EXPECT_EQ(ArgText(1), "news file.pcb");
  EXPECT_EQ(ArgText(2), longName);  // no 79-character cut
  EXPECT_EQ(ArgText(3), "=");
  EXPECT_EQ(ArgText(4), "");
  EXPECT_EQ(ArgText(-1), "");

  const char* alone[] = {"kromt"};
  ArgCapture(1, alone);
  EXPECT_EQ(ArgCount(), 0);
  EXPECT_EQ(ArgText(1), "");
}

// --- directory lookup ------------------------------------------------------

struct LookupCase {
  const char* name;
  unsigned mask;
  int dosErr;
  unsigned attribute;  // checked only when dosErr is 0
};

TEST_F(DosTest, FindEntryMapsHostEntriesOntoAttributesAndMasks) {
  Put("news.pcb", "@X1Fhello\r\n");
  Put(".hidden", "h");
  Put("a[1].txt", "bracket");
  ASSERT_EQ(mkdir("art", 0777), 0);
  ASSERT_EQ(mkdir("empty", 0777), 0);
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  ASSERT_EQ(symlink("news.pcb", "link.pcb"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);

  const LookupCase cases[] = {
      {"news.pcb", 0x27, 0, kArchive},
      {"news.pcb", 0x00, 0, kArchive},  // archive and read-only never exclude
      {"link.pcb", 0x27, 0, kArchive},  // links are followed
      {".hidden", 0x27, 0, kHidden | kArchive},
      {".hidden", 0x20, kNoSuchFile, 0},
      {"art", 0x27, kNoSuchFile, 0},  // 0x27 finds no directory
      {"art", 0x10, 0, kDirectory},
      {"art/", 0x10, 0, kDirectory},
      {".", 0x10, 0, kDirectory},  // "." is no hidden name
      {"pipe", 0x27, 0, kSystem},
      {"pipe", 0x23, kNoSuchFile, 0},
      {"nosuch.txt", 0x27, kNoSuchFile, 0},
      {"dangling", 0x27, kNoSuchFile, 0},
      {"", 0x27, kNoSuchFile, 0},
      {"nodir/news.pcb", 0x27, kNoSuchPath, 0},
      {"news.pcb/x", 0x27, kNoSuchPath, 0},  // a file is no directory
      {"nodir/*.pcb", 0x27, kNoSuchPath, 0},
      {"*.zzz", 0x27, kNoMoreFiles, 0},
      {"*.pcb", 0x27, 0, kArchive},
      {"?ews.p?b", 0x27, 0, kArchive},
      {"a[1].*", 0x27, 0, kArchive},       // "[" is an ordinary character
      {"empty/*", 0x37, kNoMoreFiles, 0},  // "." and ".." match no wildcard
      {"art/../news.pcb", 0x27, 0, kArchive},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mask " + std::to_string(c.mask));
    SetDosErr(-1);
    Entry entry = FindEntry(c.name, c.mask);
    EXPECT_EQ(DosErr(), c.dosErr);
    if (c.dosErr == 0) {
      EXPECT_EQ(entry.attribute, c.attribute);
    }
  }
  EXPECT_EQ(FindEntry("news.pcb", 0x27).size, 11);
  EXPECT_EQ(FindEntry("art", 0x10).size, 0);
}

TEST_F(DosTest, AWildcardGivesTheFirstNameInByteOrderThatTheMaskAdmits) {
  // Byte order: ".dot" < "Zeta" < "art" < "beta.txt" < "pipe".
  Put("beta.txt", "bb");
  Put("Zeta", "zzz");
  Put(".dot", "d");
  ASSERT_EQ(mkdir("art", 0777), 0);
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  struct Case {
    const char* pattern;
    unsigned mask;
    std::int64_t size;
    unsigned attribute;
  } cases[] = {
      {"*", 0x37, 1, kHidden | kArchive},
      {"*", 0x27, 1, kHidden | kArchive},
      {"*", 0x00, 3, kArchive},
      {"*", 0x10, 3, kArchive},
      {"[!Z]*", 0x00, 0, 0},  // no bracket sets: nothing matches
      {"a*", 0x10, 0, kDirectory},
      {"*a*", 0x10, 3, kArchive},  // 0x10 admits plain files as well
      {"p*", 0x04, 0, kSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    Entry entry = FindEntry(c.pattern, c.mask);
    if (c.attribute == 0) {
      EXPECT_EQ(DosErr(), kNoMoreFiles);
      continue;
    }
    EXPECT_EQ(DosErr(), 0);
    EXPECT_EQ(entry.attribute, c.attribute);
    EXPECT_EQ(entry.size, c.size);
  }
}

TEST_F(DosTest, AFileWeCannotWriteIsReadOnly) {
  if (geteuid() == 0) GTEST_SKIP() << "every file is writable for root";
  Put("locked.txt", "x");
  ASSERT_EQ(chmod("locked.txt", 0444), 0);
  EXPECT_EQ(FindEntry("locked.txt", 0x00).attribute, kReadOnly | kArchive);
  EXPECT_EQ(DosErr(), 0);
}

TEST_F(DosTest, SizesBeyondTwoGigabytesAreKept) {
  int fd = open("big.bin", O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  constexpr std::int64_t kFiveGiB = std::int64_t{5} << 30;
  ASSERT_EQ(ftruncate(fd, kFiveGiB), 0) << "sparse files unsupported here";
  close(fd);
  EXPECT_EQ(FindEntry("big.bin", 0x27).size, kFiveGiB);
  EXPECT_EQ(DosErr(), 0);
}

// --- paths -----------------------------------------------------------------

TEST_F(DosTest, ExpandPathResolvesTheTextAlone) {
  std::string parent = dir_.substr(0, dir_.rfind('/'));
  if (parent.empty()) parent = "/";
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"news.pcb", dir_ + "/news.pcb"},
      {"", dir_},
      {"./news.pcb", dir_ + "/news.pcb"},
      {"art/./news.pcb", dir_ + "/art/news.pcb"},
      {"art/.", dir_ + "/art"},
      {"art/./", dir_ + "/art/"},
      {"art/../news.pcb", dir_ + "/news.pcb"},
      {"../x", (parent == "/" ? "" : parent) + "/x"},
      {"nosuch/", dir_ + "/nosuch/"},  // need not exist
      {"/", "/"},
      {"/..", "/"},
      {"/../../etc/x", "/etc/x"},  // never above the root
      {"/a//b", "/a/b"},           // the kernel reads // as /
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/c/../../d", "/a/d"},
      {"/Work/News.PCB", NamesFoldCase() ? "/WORK/NEWS.PCB" : "/Work/News.PCB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExpandPath(c.path), c.expected);
  }
}

// Links are resolved as the kernel resolves them: ".." after a link leads
// to the parent of its target; of a missing name the existing directories
// are resolved and the rest kept.
TEST_F(DosTest, ExpandPathResolvesLinksAsTheKernelDoes) {
  std::filesystem::create_directories("other/deep");
  ASSERT_EQ(symlink("other/deep", "L"), 0);
  ASSERT_EQ(symlink(dir_.c_str(), "abs"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  ASSERT_EQ(symlink("nowhere/x", "dangling"), 0);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"L", dir_ + "/other/deep"},
      {"L/", dir_ + "/other/deep/"},
      {"L/../x.pcb", dir_ + "/other/x.pcb"},
      {"L/new/../y", dir_ + "/other/deep/y"},
      {"abs/L/..", dir_ + "/other"},
      {"dangling", dir_ + "/nowhere/x"},
      {"loop", dir_ + "/loop"},  // the kernel gives up: the text counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExpandPath(c.path), c.expected);
  }
  EXPECT_TRUE(NamesBrokenLink("dangling"));
  EXPECT_FALSE(NamesBrokenLink("L"));
  EXPECT_FALSE(NamesBrokenLink("nosuch"));
}

TEST(SplitPath, CutsAtTheLastSeparatorAndTheLastDotOfTheName) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/work/news.pcb", "/work/", "news", ".pcb"},
      {"news", "", "news", ""},
      {"report.final.text", "", "report.final", ".text"},
      {"averylongname.extension", "", "averylongname", ".extension"},
      {".profile", "", ".profile", ""},
      {"/home/u/.profile.old", "/home/u/", ".profile", ".old"},
      {"..", "", "..", ""},
      {"..x.y", "", "..x", ".y"},
      {"a.", "", "a", "."},
      {"/a.b/c", "/a.b/", "c", ""},
      {"dir/", "dir/", "", ""},
      {"/", "/", "", ""},
      {"*.PCB", "", "*", ".PCB"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

// --- renaming --------------------------------------------------------------

TEST_F(DosTest, RenameMovesAFileToAFreeName) {
  Put("news.pcb", "input");
  EXPECT_EQ(RenameEntry("news.pcb", "news.bak"), 0);
  EXPECT_FALSE(Exists("news.pcb"));
  EXPECT_EQ(Get("news.bak"), "input");
}

TEST_F(DosTest, RenameNeverReplacesAndChangesNothingOnFailure) {
  Put("news.pcb", "input");
  Put("news.bak", "older backup");
  ASSERT_EQ(mkdir("taken", 0777), 0);
  struct Case {
    const char* newName;
    int code;
  } cases[] = {
      {"news.bak", kFileExists},
      {"taken", kFileExists},
      {"news.pcb", kFileExists},  // its own name is taken too
      {"nodir/news.bak", kNoSuchPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newName);
    EXPECT_EQ(RenameEntry("news.pcb", c.newName), c.code);
    EXPECT_EQ(Get("news.pcb"), "input");
    EXPECT_EQ(Get("news.bak"), "older backup");
  }
  EXPECT_EQ(RenameEntry("nosuch.pcb", "free.bak"), kNoSuchFile);
  EXPECT_FALSE(Exists("free.bak"));
}

// A child process holds an fcntl lock of the given type until the pipe to it
// closes: fcntl locks of this process itself would never conflict.
pid_t HoldFcntlLock(const char* name, short type, int& release) {
  int ready[2], hold[2];
  if (pipe(ready) != 0 || pipe(hold) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(hold[1]);
    int fd = open(name, O_RDWR);
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    char byte = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    while (read(hold[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char byte = 'n';
  if (read(ready[0], &byte, 1) != 1 || byte != 'y') child = -1;
  close(ready[0]);
  release = hold[1];
  return child;
}

TEST_F(DosTest, AFileLockedByAnotherProcessIsNotRenamed) {
  Put("news.pcb", "input");
  for (short type : {short{F_WRLCK}, short{F_RDLCK}}) {
    SCOPED_TRACE(type == F_WRLCK ? "write lock" : "read lock");
    int release = -1;
    pid_t child = HoldFcntlLock("news.pcb", type, release);
    ASSERT_GT(child, 0);
    EXPECT_EQ(RenameEntry("news.pcb", "news.bak"), kRenameLocked);
    EXPECT_EQ(Get("news.pcb"), "input");
    EXPECT_FALSE(Exists("news.bak"));
    close(release);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_EQ(RenameEntry("news.pcb", "news.bak"), 0);
}

TEST_F(DosTest, AFlockLockOnTheFileStopsTheRenameUntilReleased) {
  Put("news.pcb", "input");
  int holder = open("news.pcb", O_RDONLY);  // its own open file description
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  EXPECT_EQ(RenameEntry("news.pcb", "news.bak"), kRenameLocked);
  EXPECT_EQ(Get("news.pcb"), "input");
  close(holder);
  EXPECT_EQ(RenameEntry("news.pcb", "news.bak"), 0);
}

TEST_F(DosTest, SameEntryComparesFilesNotNames) {
  Put("news.pcb", "a");
  Put("other.pcb", "a");
  ASSERT_EQ(mkdir("art", 0777), 0);
  ASSERT_EQ(link("news.pcb", "hard.pcb"), 0);
  ASSERT_EQ(symlink("news.pcb", "soft.pcb"), 0);
  EXPECT_TRUE(SameEntry("news.pcb", dir_ + "/art/../news.pcb"));
  EXPECT_TRUE(SameEntry("news.pcb", "hard.pcb"));
  EXPECT_TRUE(SameEntry("soft.pcb", "news.pcb"));
  EXPECT_FALSE(SameEntry("news.pcb", "other.pcb"));
  EXPECT_FALSE(SameEntry("nosuch", "nosuch"));
}

TEST_F(DosTest, OnlyDevicesFifosAndSocketsAreSpecial) {
  Put("news.pcb", "a");
  ASSERT_EQ(mkdir("art", 0777), 0);
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  ASSERT_EQ(symlink("/dev/null", "null.pcb"), 0);
  EXPECT_TRUE(NamesSpecialFile("/dev/null"));
  EXPECT_TRUE(NamesSpecialFile("fifo"));
  EXPECT_TRUE(NamesSpecialFile("null.pcb")) << "a link counts as what it leads to";
  EXPECT_FALSE(NamesSpecialFile("news.pcb"));
  EXPECT_FALSE(NamesSpecialFile("art"));
  EXPECT_FALSE(NamesSpecialFile("nosuch"));
}

// --- text streams ----------------------------------------------------------

std::string ReadThrough(TextIn& in, std::size_t piece) {
  std::string all;
  for (std::string_view bytes = PeekText(in); !bytes.empty(); bytes = PeekText(in)) {
    std::size_t n = std::min(piece, bytes.size());
    all.append(bytes.substr(0, n));
    ConsumeText(in, n);
  }
  return all;
}

TEST_F(DosTest, StreamsCarryEveryByteAcrossBufferBoundaries) {
  std::string large(kStreamBuffer + 12345, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  std::string expected = "first" + std::string("\r\n") + std::string(2 * kStreamBuffer + 5, 'x') +
                         large + std::string(1, kEndMark) + "tail";

  mode_t previous = umask(022);
  TextOut out;
  ASSERT_TRUE(CreateTextOut(out, "out.txt"));
  WriteTextOut(out, "first");
  WriteLineEnd(out);
  WriteRepeated(out, 'x', 2 * kStreamBuffer + 5);
  WriteTextOut(out, large);
  WriteTextOut(out, std::string(1, kEndMark) + "tail");
  EXPECT_TRUE(CloseText(out));
  umask(previous);

  struct stat st;
  ASSERT_EQ(stat("out.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(FindEntry("out.txt", 0x27).size, static_cast<std::int64_t>(expected.size()));

  TextIn in;
  ASSERT_TRUE(OpenTextIn(in, "out.txt"));
  EXPECT_EQ(ReadThrough(in, 100003), expected);
  EXPECT_TRUE(in.atEnd);
  EXPECT_EQ(in.error, 0);
  CloseText(in);
}

// A new output never opens what stands under its name, nor follows a link
// planted there; the file asked about is emptied only while it still is
// that file.
TEST_F(DosTest, CreatingIsExclusiveAndEmptyingOnlyTheFileAskedAbout) {
  Put("out.txt", "old contents");
  Put("secret.txt", "secret");
  ASSERT_EQ(symlink("secret.txt", "planted.txt"), 0);
  ASSERT_EQ(symlink("nowhere.txt", "dangling.txt"), 0);
  TextOut out;
  for (const char* name : {"out.txt", "planted.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(CreateTextOut(out, name));
    EXPECT_EQ(out.error, EEXIST);
  }
  EXPECT_FALSE(Exists("nowhere.txt"));
  FileId asked = IdentityOf("out.txt");
  ASSERT_TRUE(asked.known);
  EXPECT_FALSE(EmptyTextOut(out, "planted.txt", asked));
  EXPECT_EQ(out.error, kNotAsAsked);
  EXPECT_FALSE(EmptyTextOut(out, "secret.txt", asked));
  EXPECT_EQ(out.error, kNotAsAsked);
  EXPECT_EQ(Get("secret.txt"), "secret");
  ASSERT_TRUE(EmptyTextOut(out, "out.txt", asked));
  WriteTextOut(out, "new");
  EXPECT_TRUE(CloseText(out));
  EXPECT_EQ(Get("out.txt"), "new");
}

TEST_F(DosTest, FailedOpensAreReportedAndStaySafeToUse) {
  TextIn in;
  EXPECT_FALSE(OpenTextIn(in, "nosuch.txt"));
  EXPECT_EQ(in.error, ENOENT);
  EXPECT_TRUE(PeekText(in).empty());
  CloseText(in);

  TextIn never;  // not opened at all
  EXPECT_TRUE(PeekText(never).empty());

  TextOut out;
  EXPECT_FALSE(CreateTextOut(out, "nodir/out.txt"));
  EXPECT_EQ(out.error, ENOENT);
  WriteTextOut(out, "lost");
  WriteRepeated(out, 'x', 1000000000);  // gives up at once on a failed stream
  EXPECT_FALSE(CloseText(out));
  EXPECT_EQ(out.error, ENOENT);
}

TEST_F(DosTest, AMemoryStreamAppendsToItsString) {
  std::string target = "kept:";
  TextOut out;
  OpenTextMemory(out, target);
  WriteTextOut(out, "a");
  WriteRepeated(out, '-', kStreamBuffer + 3);
  WriteLineEnd(out);
  FlushText(out);
  EXPECT_EQ(target, "kept:a" + std::string(kStreamBuffer + 3, '-') + "\r\n");
  EXPECT_TRUE(CloseText(out));
}

// --- the write-fault seam --------------------------------------------------

TEST_F(DosTest, AWriteFaultCutsTheFileAfterTheGivenBytes) {
  struct Case {
    std::int64_t after;
    std::size_t written;
    bool closes;
    std::size_t kept;
  } cases[] = {
      {100, 300, false, 100}, {300, 300, true, 300},  // exactly the bytes allowed: no failure yet
      {0, 1, false, 0},       {0, 0, true, 0},       {-1, 300, true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("after " + std::to_string(c.after) + " writing " + std::to_string(c.written));
    SetWriteFault(c.after, ENOSPC);
    TextOut out;
    unlink("out.txt");
    ASSERT_TRUE(CreateTextOut(out, "out.txt"));
    WriteTextOut(out, std::string(c.written, 'w'));
    EXPECT_EQ(CloseText(out), c.closes);
    EXPECT_EQ(out.error, c.closes ? 0 : ENOSPC);
    EXPECT_EQ(Get("out.txt").size(), c.kept);
  }
}

TEST_F(DosTest, AfterAFaultNoFurtherBytesReachTheFile) {
  SetWriteFault(kStreamBuffer + 10, ENOSPC);
  TextOut out;
  ASSERT_TRUE(CreateTextOut(out, "out.txt"));
  WriteRepeated(out, 'a', kStreamBuffer);
  FlushText(out);
  EXPECT_EQ(out.error, 0);
  WriteRepeated(out, 'b', 100);
  FlushText(out);
  EXPECT_EQ(out.error, ENOSPC);
  SetWriteFault(-1, 0);  // the disk has room again; the stream stays failed
  WriteTextOut(out, "more");
  EXPECT_FALSE(CloseText(out));
  EXPECT_EQ(Get("out.txt"), std::string(kStreamBuffer, 'a') + std::string(10, 'b'));
}

TEST_F(DosTest, MemoryStreamsAreOutsideTheWriteFault) {
  SetWriteFault(0, ENOSPC);
  std::string target;
  TextOut out;
  OpenTextMemory(out, target);
  WriteTextOut(out, "fine");
  EXPECT_TRUE(CloseText(out));
  EXPECT_EQ(target, "fine");
}

// --- guards for an interrupted run -----------------------------------------

TEST_F(DosTest, GuardsRemoveThePartialOutputAndPutTheBackupBack) {
  Put("news.bak", "the input");
  Put("news.pcb", "half an out");
  GuardBackup("news.bak", "news.pcb");
  GuardPartialOutput("news.pcb");
  RunGuardsOnSignal();
  EXPECT_EQ(Get("news.pcb"), "the input");
  EXPECT_FALSE(Exists("news.bak"));

  RunGuardsOnSignal();  // a second signal finds nothing left to do
  EXPECT_EQ(Get("news.pcb"), "the input");
}

TEST_F(DosTest, GuardsDoNothingOnceReleasedOrWhereTheyWouldReplace) {
  Put("out.txt", "finished");
  GuardPartialOutput("out.txt");
  ReleaseGuards();
  RunGuardsOnSignal();
  EXPECT_EQ(Get("out.txt"), "finished");

  // Only the backup is guarded and its original name is in use: the backup
  // must not replace that file.
  Put("news.bak", "the input");
  Put("news.pcb", "someone else's");
  GuardBackup("news.bak", "news.pcb");
  RunGuardsOnSignal();
  EXPECT_EQ(Get("news.pcb"), "someone else's");
  EXPECT_EQ(Get("news.bak"), "the input");
}

TEST_F(DosTest, ANameTooLongForTheGuardLeavesItOff) {
  Put("out.txt", "finished");
  GuardPartialOutput("out.txt");
  GuardPartialOutput(std::string(5000, 'n'));  // replaces the guard by none
  RunGuardsOnSignal();
  EXPECT_EQ(Get("out.txt"), "finished");
}

// --- clock and process -----------------------------------------------------

TEST(TimeOfDay, AMemoryConsoleGivesItsOwnClock) {
  ConStartMemory(80, 25);
  struct Case {
    std::int64_t millis;
    ClockTime expected;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {((13 * 60 + 5) * 60 + 7) * 1000 + 999, {13, 5, 7, 99}},
      {86399990, {23, 59, 59, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millis);
    MemSetClock(c.millis);
    ClockTime t = TimeOfDay();
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.minute, c.expected.minute);
    EXPECT_EQ(t.second, c.expected.second);
    EXPECT_EQ(t.hundredths, c.expected.hundredths);
  }
  ConStop();
}

TEST(StopProgram, EndsWithTheGivenCode) {
  EXPECT_EXIT(StopProgram(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(StopProgram(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
