#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/text_threads.h"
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

// Names whose every directory is there: a link anywhere on the way is
// followed, whether or not the leaf exists; only then is the text its own.
TEST_F(DosTest, ExpandPathFollowsALinkBeforeAnExistingOrMissingLeaf) {
  std::filesystem::create_directories("art");
  Put("art/news.pcb", "x");
  ASSERT_EQ(symlink("art", "L"), 0);
  ASSERT_EQ(symlink("art/news.pcb", "Lfile"), 0);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"art/news.pcb", dir_ + "/art/news.pcb"},
      {dir_ + "//art//news.pcb", dir_ + "/art/news.pcb"},
      {"art/", dir_ + "/art/"},
      {"art/new.pcb", dir_ + "/art/new.pcb"},
      {"art/new/", dir_ + "/art/new/"},
      {"L/news.pcb", dir_ + "/art/news.pcb"},
      {"L/new.pcb", dir_ + "/art/new.pcb"},
      {dir_ + "/L/new.pcb", dir_ + "/art/new.pcb"},
      {"Lfile", dir_ + "/art/news.pcb"},
      {"art/news.pcb/x", dir_ + "/art/news.pcb/x"},
      {"nosuch/new.pcb", dir_ + "/nosuch/new.pcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExpandPath(c.path), c.expected);
  }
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

// Streams open at the same time never share a buffer, however many there
// are, and a buffer given back serves the next stream.
TEST_F(DosTest, StreamsOpenTogetherHaveBuffersOfTheirOwn) {
  for (int round = 0; round < 2; ++round) {
    std::string targets[4];
    TextOut outs[4];
    for (int i = 0; i < 4; ++i) OpenTextMemory(outs[i], targets[i]);
    for (int i = 0; i < 4; ++i) WriteRepeated(outs[i], static_cast<char>('a' + i), 1000);
    for (int i = 0; i < 4; ++i) {
      FlushText(outs[i]);
      EXPECT_EQ(targets[i], std::string(1000, static_cast<char>('a' + i))) << i;
    }
  }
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

// --- the streams' threads --------------------------------------------------

// Bytes of a large file, each buffer's worth unlike the one before.
std::string Numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / kStreamBuffer);
  return bytes;
}

// Written in pieces of every kind: the writer's pieces and the reader's
// buffers must keep every byte in its place, and the threads must run.
TEST_F(DosTest, ALargeFileIsWrittenBehindAndReadAhead) {
  if (UsableProcessors() < 2) GTEST_SKIP() << "one processor: no stream threads";
  const std::string bytes = Numbered(5 * kStreamBuffer + 777);
  std::string_view rest(bytes);
  auto next = [&rest](std::size_t size) {
    std::string_view piece = rest.substr(0, size);
    rest.remove_prefix(piece.size());
    return piece;
  };
  TextOut out;
  ASSERT_TRUE(CreateTextOut(out, "out.txt"));
  for (int i = 0; i < 5; ++i) WriteTextOut(out, next(kDirectWrite - 1));  // copied
  EXPECT_TRUE(out.behind);
  WriteTextOut(out, next(777));
  // Room asked for beyond what is free: the piece handed on ends on a page
  // and the bytes after it start the other buffer.
  const std::size_t need = kStreamBuffer - 4096;  // the most a writer may ask for
  std::size_t room = 0;
  char* free = TextOutRoom(out, need, room);
  std::string_view built = next(need);
  std::memcpy(free, built.data(), built.size());
  CommitTextOut(out, built.size());
  WriteTextOut(out, next(kStreamBuffer + 3));  // from the caller's memory, after the piece
  while (!rest.empty()) WriteTextOut(out, next(1000));
  EXPECT_TRUE(CloseText(out));
  EXPECT_FALSE(out.behind);
  EXPECT_EQ(out.written, static_cast<std::int64_t>(bytes.size()));

  TextIn in;
  ASSERT_TRUE(OpenTextIn(in, "out.txt"));
  PeekText(in);
  EXPECT_TRUE(in.ahead);
  EXPECT_EQ(ReadThrough(in, 65537), bytes);
  EXPECT_FALSE(in.ahead);  // ended at the file's end
  EXPECT_EQ(in.error, 0);
  CloseText(in);
}

// Each side of a stream's thread waits for the other briefly, then asleep,
// and asleep at once while its waits run long: whatever the user's pace,
// every piece comes, and in its place. Asleep at once, every wait needs
// the other side to wake it.
TEST_F(DosTest, AStreamsThreadsServeAUserOfAnyPace) {
  if (UsableProcessors() < 2) GTEST_SKIP() << "one processor: no stream threads";
  struct BriefAgain {  // for the tests after this one, however it ends
    ~BriefAgain() { WaitBrieflyFirst(true); }
  } again;
  const std::string bytes = Numbered(6 * kStreamBuffer + 5);
  struct Pace {
    bool brief;
    int pause;  // us after each piece
  };
  for (auto [brief, pause] :
       {Pace{true, 0}, {true, 150}, {true, 700}, {true, 3000}, {false, 0}, {false, 700}}) {
    SCOPED_TRACE("pause " + std::to_string(pause) + " us" + (brief ? "" : ", asleep at once"));
    WaitBrieflyFirst(brief);
    unlink("out.txt");
    TextOut out;
    ASSERT_TRUE(CreateTextOut(out, "out.txt"));
    for (std::size_t at = 0; at < bytes.size(); at += kDirectWrite - 1) {  // copied
      WriteTextOut(out, std::string_view(bytes).substr(at, kDirectWrite - 1));
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    EXPECT_TRUE(out.behind);
    ASSERT_TRUE(CloseText(out));
    TextIn in;
    ASSERT_TRUE(OpenTextIn(in, "out.txt"));
    std::string read;
    for (std::string_view piece = PeekText(in); !piece.empty(); piece = PeekText(in)) {
      read.append(piece);
      ConsumeText(in, piece.size());
      std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    EXPECT_EQ(read, bytes);
    CloseText(in);
  }
}

// The writer's failure is the stream's: the file ends where the disk did,
// and the close says so.
TEST_F(DosTest, AFaultInTheWritersPieceFailsTheStream) {
  for (std::int64_t after :
       {std::int64_t{0}, std::int64_t(kStreamBuffer) + 100, std::int64_t(3 * kStreamBuffer)}) {
    SCOPED_TRACE("after " + std::to_string(after));
    unlink("out.txt");
    SetWriteFault(after, ENOSPC);
    TextOut out;
    ASSERT_TRUE(CreateTextOut(out, "out.txt"));
    const std::string bytes = Numbered(5 * kStreamBuffer);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      WriteTextOut(out, std::string_view(bytes).substr(at, 4096));
    }
    EXPECT_FALSE(CloseText(out));
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_EQ(Get("out.txt"), bytes.substr(0, static_cast<std::size_t>(after)));
  }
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

// --- a file's place, new files and backups --------------------------------

class PlaceTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    Put("news.pcb", "the input");
    int error = 0;
    ASSERT_TRUE(OpenPlace(place, dir_ + "/news.pcb", error)) << error;
    ASSERT_TRUE(OpenTextInAt(in, place));
  }
  void TearDown() override {
    AllowNamelessFiles(true);
    CloseText(in);
    ClosePlace(place);
    DosTest::TearDown();
  }
  // A new file in the place holding the bytes, written to the disk.
  void MakeNew(TextOut& out, const std::string& bytes) {
    ASSERT_TRUE(NewTextOutAt(out, place, in.fd));
    WriteTextOut(out, bytes);
    ASSERT_TRUE(SyncTextOut(out));
  }
  Place place;
  TextIn in;
};

TEST_F(PlaceTest, APlaceIsItsDirectoryByIdentityWhateverPathLedThere) {
  EXPECT_EQ(place.directory, dir_ + "/");
  EXPECT_EQ(place.leaf, "news.pcb");
  ASSERT_EQ(symlink(".", "here"), 0);
  ASSERT_EQ(link("news.pcb", "hard.pcb"), 0);
  EXPECT_TRUE(SameEntryAs(place, dir_ + "/news.pcb"));
  EXPECT_TRUE(SameEntryAs(place, dir_ + "/here/news.pcb"));  // another path to the entry
  EXPECT_FALSE(SameEntryAs(place, dir_ + "/hard.pcb"));      // the same file, another entry
  EXPECT_EQ(IdentityAt(place, "news.pcb"), IdentityOf("news.pcb"));
  EXPECT_EQ(IdentityOfOpen(in.fd), IdentityOf("news.pcb"));
  // The directory renamed away: the place still is that directory.
  const std::string moved = dir_ + "-moved";
  ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(dir_.c_str(), 0777), 0);
  EXPECT_TRUE(IdentityAt(place, "news.pcb").known);
  ASSERT_EQ(rmdir(dir_.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), dir_.c_str()), 0);
}

// The name holds the old file until the new one is whole and placed; other
// names of the old file keep it; a free name is never taken from another.
TEST_F(PlaceTest, ANewFileTakesTheNameOnlyWhenPlaced) {
  ASSERT_EQ(link("news.pcb", "hard.pcb"), 0);
  TextOut out;
  MakeNew(out, "cleaned");
  EXPECT_EQ(Get("news.pcb"), "the input");
  FileId old = IdentityOfOpen(in.fd);
  ASSERT_TRUE(PlaceTextOut(out, &old));
  EXPECT_TRUE(CloseText(out));
  EXPECT_EQ(Get("news.pcb"), "cleaned");
  EXPECT_EQ(Get("hard.pcb"), "the input");
  EXPECT_EQ(scratch::Listing(dir_), (std::vector<std::string>{"hard.pcb", "news.pcb"}));
}

TEST_F(PlaceTest, PlacingFailsWhenTheNameHoldsAnotherFileOrIsTaken) {
  FileId old = IdentityOfOpen(in.fd);
  TextOut out;
  MakeNew(out, "cleaned");
  ASSERT_EQ(unlink("news.pcb"), 0);
  Put("news.pcb", "someone else's");
  EXPECT_FALSE(PlaceTextOut(out, &old));
  EXPECT_EQ(out.error, kNotAsAsked);
  DiscardText(out);
  MakeNew(out, "cleaned");
  EXPECT_FALSE(PlaceTextOut(out, nullptr));  // without a file to replace the name must be free
  EXPECT_EQ(out.error, EEXIST);
  DiscardText(out);
  EXPECT_EQ(Get("news.pcb"), "someone else's");
  EXPECT_EQ(scratch::Listing(dir_), std::vector<std::string>{"news.pcb"});
}

TEST_F(PlaceTest, ADiscardedNewFileLeavesNothing) {
  TextOut out;
  MakeNew(out, "half");
  DiscardText(out);
  EXPECT_EQ(scratch::Listing(dir_), std::vector<std::string>{"news.pcb"});
  EXPECT_EQ(Get("news.pcb"), "the input");
}

// Only a hidden name of Kromt's form whose number is that file's own, no
// other name, and no lock is a leftover; a new file with a hidden name of
// its own removes them.
TEST_F(PlaceTest, LeftoversAreRemovedOnlyWhenCertain) {
  Put(".kromt-1", "not a leftover: the number is not its own");
  Put(".kromt-x", "nor this");
  Put("stray", "a leftover");
  struct stat st;
  ASSERT_EQ(stat("stray", &st), 0);
  const std::string leftover = ".kromt-" + std::to_string(st.st_ino);
  ASSERT_EQ(rename("stray", leftover.c_str()), 0);
  Put("linked", "held by another name");
  ASSERT_EQ(stat("linked", &st), 0);
  const std::string twoNames = ".kromt-" + std::to_string(st.st_ino);
  ASSERT_EQ(link("linked", twoNames.c_str()), 0);
  Put("held", "held by a live run");
  ASSERT_EQ(stat("held", &st), 0);
  const std::string locked = ".kromt-" + std::to_string(st.st_ino);
  ASSERT_EQ(rename("held", locked.c_str()), 0);
  int holder = open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  AllowNamelessFiles(false);
  TextOut out;
  MakeNew(out, "x");
  EXPECT_FALSE(out.hidden.empty());
  DiscardText(out);
  close(holder);
  std::vector<std::string> kept = {".kromt-1", twoNames, locked, ".kromt-x", "linked", "news.pcb"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(scratch::Listing(dir_), kept);
}

// A nameless file that replaces the input takes a hidden name for a moment:
// a run killed then leaves it, and the next run's placing removes it.
TEST_F(PlaceTest, ANamelessFileThatReplacesRemovesTheLeftoversFirst) {
  Put("stray", "a leftover of a killed run");
  struct stat st;
  ASSERT_EQ(stat("stray", &st), 0);
  const std::string leftover = ".kromt-" + std::to_string(st.st_ino);
  ASSERT_EQ(rename("stray", leftover.c_str()), 0);
  TextOut out;
  MakeNew(out, "cleaned");
  EXPECT_TRUE(out.hidden.empty()) << "this file system makes no nameless files";
  const FileId original = IdentityOf("news.pcb");
  ASSERT_TRUE(PlaceTextOut(out, &original));
  EXPECT_TRUE(CloseText(out));
  EXPECT_EQ(scratch::Listing(dir_), std::vector<std::string>{"news.pcb"});
  EXPECT_EQ(Get("news.pcb"), "cleaned");
}

TEST_F(PlaceTest, ABackupIsASecondNameThatNeverReplaces) {
  Put("news.BAK", "older backup");
  bool linked = false;
  EXPECT_EQ(LinkBackup(place, in, "news.BAK", linked), EEXIST);
  EXPECT_EQ(Get("news.BAK"), "older backup");
  EXPECT_EQ(LinkBackup(place, in, "news.$1", linked), 0);
  EXPECT_TRUE(linked);
  EXPECT_EQ(IdentityOf("news.$1"), IdentityOf("news.pcb"));
}

// An interruption undoes what the run did in its place, and nothing else.
TEST_F(PlaceTest, GuardsTakeAwayTheNewFileAndTheBackupLink) {
  TextOut out;
  MakeNew(out, "half");
  bool linked = false;
  ASSERT_EQ(LinkBackup(place, in, "news.BAK", linked), 0);
  GuardNewFile(out);
  GuardBackup(place, "news.BAK", linked, IdentityOfOpen(in.fd));
  RunGuardsOnSignal();
  DiscardText(out);
  EXPECT_EQ(scratch::Listing(dir_), std::vector<std::string>{"news.pcb"});
  EXPECT_EQ(Get("news.pcb"), "the input");

  // Once the name holds another file, the backup is all that is left of
  // the input: it stays.
  ASSERT_EQ(LinkBackup(place, in, "news.BAK", linked), 0);
  GuardBackup(place, "news.BAK", linked, IdentityOfOpen(in.fd));
  ASSERT_EQ(unlink("news.pcb"), 0);
  Put("news.pcb", "cleaned");
  RunGuardsOnSignal();
  EXPECT_EQ(Get("news.BAK"), "the input");

  Put("other.pcb", "x");
  GuardBackup(place, "other.pcb", true, IdentityOfOpen(in.fd));
  ReleaseGuards();
  RunGuardsOnSignal();
  EXPECT_TRUE(Exists("other.pcb"));
}

TEST_F(PlaceTest, ARenamedBackupComesBackButNeverReplaces) {
  ASSERT_EQ(rename("news.pcb", "news.BAK"), 0);
  GuardBackup(place, "news.BAK", false, IdentityOfOpen(in.fd));
  RunGuardsOnSignal();
  EXPECT_EQ(Get("news.pcb"), "the input");
  EXPECT_FALSE(Exists("news.BAK"));

  ASSERT_EQ(rename("news.pcb", "news.BAK"), 0);
  Put("news.pcb", "someone else's");
  GuardBackup(place, "news.BAK", false, IdentityOfOpen(in.fd));
  RunGuardsOnSignal();
  EXPECT_EQ(Get("news.pcb"), "someone else's");
  EXPECT_EQ(Get("news.BAK"), "the input");
}

TEST_F(PlaceTest, AWriteBackInputIsLockedAgainstOtherRunsAndReaders) {
  TextIn second;
  EXPECT_FALSE(OpenTextInAt(second, place));
  EXPECT_EQ(second.error, kLockedElsewhere);
  EXPECT_FALSE(OpenTextIn(second, "news.pcb"));
  EXPECT_EQ(second.error, kLockedElsewhere);
  EXPECT_TRUE(LockedByOthers("news.pcb"));
  CloseText(in);
  EXPECT_FALSE(LockedByOthers("news.pcb"));
  int release = -1;
  pid_t child = HoldFcntlLock("news.pcb", F_RDLCK, release);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(OpenTextInAt(second, place));  // a reader must not see it replaced
  EXPECT_EQ(second.error, kLockedElsewhere);
  close(release);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(OpenTextInAt(in, place));
}

TEST_F(PlaceTest, AWriteBackInputIsARegularFileNotALink) {
  CloseText(in);
  ASSERT_EQ(rename("news.pcb", "real.pcb"), 0);
  ASSERT_EQ(symlink("real.pcb", "news.pcb"), 0);
  EXPECT_FALSE(OpenTextInAt(in, place));
  EXPECT_EQ(in.error, kNotAsAsked);
  ASSERT_EQ(unlink("news.pcb"), 0);
  ASSERT_EQ(mkfifo("news.pcb", 0600), 0);
  EXPECT_FALSE(OpenTextInAt(in, place));  // and it does not wait for a writer
  EXPECT_EQ(in.error, kNotAsAsked);
}

TEST_F(PlaceTest, AnInputCutOrReplacedWhileReadIsNoticed) {
  EXPECT_EQ(PeekText(in), "the input");
  ConsumeText(in, 9);
  EXPECT_FALSE(InputCut(in, &place));
  ASSERT_EQ(truncate("news.pcb", 4), 0);
  EXPECT_TRUE(InputCut(in, &place));
  CloseText(in);
  Put("news.pcb", "a longer input");
  ASSERT_TRUE(OpenTextInAt(in, place));
  ASSERT_EQ(truncate("news.pcb", 3), 0);  // cut before any byte was read
  EXPECT_TRUE(InputCut(in, nullptr));
  CloseText(in);
  Put("news.pcb", "x");
  ASSERT_TRUE(OpenTextInAt(in, place));
  ASSERT_EQ(rename("news.pcb", "gone.pcb"), 0);
  Put("news.pcb", "x");
  EXPECT_FALSE(InputCut(in, nullptr));
  EXPECT_TRUE(InputCut(in, &place));  // the name leads to another file
}

TEST_F(PlaceTest, SameBytesComparesTheNewFileWithTheInput) {
  for (const std::string& text : {std::string("the input"), std::string("the inpuT"),
                                  std::string("the inpu"), std::string(3 << 16, 'x')}) {
    if (text.size() > 9) {
      CloseText(in);
      Put("news.pcb", text);
      ASSERT_TRUE(OpenTextInAt(in, place));
    }
    while (!PeekText(in).empty()) ConsumeText(in, PeekText(in).size());
    TextOut out;
    MakeNew(out, text);
    EXPECT_EQ(SameBytes(out, in), text == "the input" || text.size() > 9);
    DiscardText(out);
  }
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
    for (ClockTime t : {TimeOfDay(), UniversalTimeOfDay()}) {
      EXPECT_EQ(t.hour, c.expected.hour);
      EXPECT_EQ(t.minute, c.expected.minute);
      EXPECT_EQ(t.second, c.expected.second);
      EXPECT_EQ(t.hundredths, c.expected.hundredths);
    }
  }
  ConStop();
}

// On a console of the host, the universal time of day is the C library's
// UTC, whatever the local time zone (read away from a minute's turn, so
// that both readings fall in the same minute). In a child, whose console
// is a log on the null device.
bool UniversalIsUtc() {
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  setenv("TZ", "XYZ-5:30", 1);
  tzset();
  ConStart();
  std::time_t now = std::time(nullptr);
  while (now % 60 > 55) {
    usleep(200000);
    now = std::time(nullptr);
  }
  const ClockTime t = UniversalTimeOfDay();
  std::tm utc = {};
  gmtime_r(&now, &utc);
  return ConKind() != ConsoleKind::Memory && t.hour == static_cast<unsigned>(utc.tm_hour) &&
         t.minute == static_cast<unsigned>(utc.tm_min) && t.hundredths < 100;
}

TEST(UniversalTimeOfDay, IsTheTimeOfDayInUtc) {
  EXPECT_EXIT(_exit(UniversalIsUtc() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(StopProgram, EndsWithTheGivenCode) {
  EXPECT_EXIT(StopProgram(3), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(StopProgram(0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
