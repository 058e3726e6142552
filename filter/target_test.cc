// The roads of ResolveTarget that go on: the names it leaves, the size of
// the input, the question and whether the output is the input itself. The
// refusals, returned as outcomes, are run end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "tests/scratch.h"

namespace filter {
namespace {

// A scratch directory as the current directory, holding news.pcb (10 bytes)
// and the directory out; the console is a memory screen.
class TargetTest : public scratch::InScratchDir {
 protected:
  void SetUp() override {
    scratch::InScratchDir::SetUp();
    work_ = dir.path;
    Write("news.pcb", "@X1Fnews\r\n");
    ASSERT_EQ(mkdir("out", 0777), 0);
    platform::ConStartMemory(80, 25);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    scratch::WriteFile(name, bytes);
  }
  // A full path in this directory as ExpandPath writes it.
  std::string Full(const std::string& name) const {
    std::string full = work_ + "/" + name;
    return platform::NamesFoldCase() ? platform::ExpandPath(full) : full;
  }
  // Runs ResolveTarget on the names as typed, with keys ready to be read.
  RunValues Resolve(const std::string& in, const std::string& out, const std::string& keys = "") {
    platform::MemPushKeys(keys);
    RunValues run;
    run.inFile = in;
    run.outFile = out;
    ResolveTarget(run);
    platform::ClosePlace(run.place);
    return run;
  }

  std::string work_;
};

TEST_F(TargetTest, EqualsSignWritesBackWithoutAQuestion) {
  RunValues run = Resolve("news.pcb", "=");
  EXPECT_EQ(run.inPath, Full("news.pcb"));
  EXPECT_EQ(run.outPath, Full("news.pcb"));
  EXPECT_TRUE(run.writeBack);
  EXPECT_EQ(run.origSize, 10);
  EXPECT_EQ(platform::MemRowText(1), "");
}

TEST_F(TargetTest, HiddenInputIsFound) {
  Write(".news.pcb", "abc");
  RunValues run = Resolve(".news.pcb", "new.pcb");
  EXPECT_EQ(run.origSize, 3);
  EXPECT_EQ(run.outPath, Full("new.pcb"));
  EXPECT_FALSE(run.writeBack);
}

TEST_F(TargetTest, DirectoryReceivesTheInputsNameAndExtension) {
  const std::string outs[] = {"out", "out/", "./out/", work_ + "/out"};
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    RunValues run = Resolve(work_ + "/news.pcb", out);
    EXPECT_EQ(run.outPath, Full("out/news.pcb"));
    EXPECT_FALSE(run.writeBack);
  }
  EXPECT_EQ(platform::MemRowText(1), "") << "a question for a new file";
}

// The question names the output in full, as the host resolves it, however
// it was typed or formed for a directory; the key is not echoed, the answer
// word is.
TEST_F(TargetTest, ExistingOutputIsReplacedAfterYes) {
  Write("out/news.pcb", "old");
  Write("other.pcb", "old");
  struct Case {
    std::string typed, keys, question;
  };
  const Case cases[] = {
      {"other.pcb", "Y", Full("other.pcb") + " already exists. Overwrite (Y/N)? <N>: Yes"},
      {"out/../other.pcb", "y", Full("other.pcb") + " already exists. Overwrite (Y/N)? <N>: Yes"},
      {"out", "y", Full("out/news.pcb") + " already exists. Overwrite (Y/N)? <N>: Yes"},
  };
  int row = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    RunValues run = Resolve("news.pcb", c.typed, c.keys);
    EXPECT_EQ(platform::MemRowText(row++), c.question);
    EXPECT_FALSE(run.writeBack);
  }
  EXPECT_FALSE(platform::ConKeyWaiting()) << "a key left unread";
  EXPECT_EQ(platform::ConRow(), row) << "the answer ends its line";
}

// The question on screens of every size, from the top row and the bottom
// one: while the key is awaited and after the answer, row by row from the
// question's first row. On a narrow screen it wraps between words.
TEST_F(TargetTest, TheQuestionOnScreensOfEverySize) {
  Write("other.pcb", "old");
  const std::string first = Full("other.pcb") + " already exists. Overwrite";
  const std::string whole = first + " (Y/N)? <N>:";
  const int narrow = static_cast<int>(first.size()) + 1;  // a line fills all but the last column
  struct Case {
    int columns, rows;
    std::vector<std::string> asked, answered;
  };
  const Case cases[] = {
      {200, 25, {whole}, {whole + " Yes"}},
      {200, 5, {whole}, {whole + " Yes"}},
      {narrow, 10, {first, "(Y/N)? <N>:"}, {first, "(Y/N)? <N>: Yes"}},
      {narrow + 2, 3, {first, "(Y/N)? <N>:"}, {first, "(Y/N)? <N>: Yes"}},
  };
  for (const Case& c : cases) {
    for (int row : {1, c.rows}) {
      SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " from row " +
                   std::to_string(row));
      platform::ConStartMemory(c.columns, c.rows, 1, row);
      Resolve("news.pcb", "other.pcb", "y");
      const int rows = static_cast<int>(c.asked.size());
      // From the bottom row the question scrolls up as it wraps, and once
      // more for the answer's line end.
      const int asked = std::min(row, c.rows - rows + 1);
      const int answered = std::min(row, c.rows - rows);
      for (int i = 0; i < rows; ++i) {
        EXPECT_EQ(platform::MemRowTextAtKey(asked + i), c.asked[i]) << i;
        EXPECT_EQ(platform::MemRowText(answered + i), c.answered[i]) << i;
      }
      EXPECT_EQ(platform::ConRow(), answered + rows);
      EXPECT_EQ(platform::ConColumn(), 1);
    }
  }
}

// Stopped and continued while the question waits: it is asked again below
// what the shell wrote, and the answer follows it there.
TEST_F(TargetTest, TheQuestionIsAskedAgainAfterAStopAndContinue) {
  Write("other.pcb", "old");
  platform::MemSetClock(1000);
  platform::MemResumeAt(2000, "^Z\r\n[1]+  Stopped  kromt\r\n$ fg\r\nkromt\r\n");
  platform::MemKeysFrom(3000);
  Resolve("news.pcb", "other.pcb", "y");
  const std::string question = Full("other.pcb") + " already exists. Overwrite (Y/N)? <N>:";
  EXPECT_EQ(platform::MemRowText(1), question + " ^Z");
  EXPECT_EQ(platform::MemRowText(2), "[1]+  Stopped  kromt");
  EXPECT_EQ(platform::MemRowText(4), "kromt");
  EXPECT_EQ(platform::MemRowText(5), question + " Yes");
  EXPECT_EQ(platform::ConRow(), 6);
}

// Another spelling or a symbolic link of the input names the input itself:
// the question comes first (the text is not "="), and then the output takes
// the input's own name, so that creating it cannot empty the input before
// it is read. A hard link is a name of its own: the output replaces that
// name and leaves the input as it is.
TEST_F(TargetTest, OutputThatIsTheInputItselfWritesBack) {
  ASSERT_EQ(symlink("news.pcb", "sym.pcb"), 0);
  ASSERT_EQ(link("news.pcb", "hard.pcb"), 0);
  ASSERT_EQ(symlink(".", "here"), 0);
  int row = 1;
  const std::string outs[] = {"./news.pcb", work_ + "/news.pcb", "sym.pcb",
                              "hard.pcb",   "here/news.pcb",     "/proc/self/cwd/news.pcb"};
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    RunValues run = Resolve("news.pcb", out, "y");
    const bool hard = out == "hard.pcb";
    EXPECT_EQ(platform::MemRowText(row++),
              platform::ExpandPath(out) + " already exists. Overwrite (Y/N)? <N>: Yes");
    EXPECT_EQ(run.writeBack, !hard);
    EXPECT_EQ(run.outputWay, hard ? OutputWay::LinkOfInput : OutputWay::NewFile);
    EXPECT_EQ(run.outPath, Full(hard ? "hard.pcb" : "news.pcb"));
    EXPECT_EQ(run.inPath, Full("news.pcb"));
  }
}

// A directory target that holds the input, written with a doubled
// separator, forms another text for the same file.
TEST_F(TargetTest, DirectoryHoldingTheInputWritesBack) {
  Write("out/news.pcb", "abc");
  RunValues run = Resolve("out/news.pcb", "out//", "y");
  EXPECT_TRUE(run.writeBack);
  EXPECT_EQ(run.outPath, Full("out/news.pcb"));
}

// Where names are case-sensitive, NEWS.PCB beside news.pcb is a file of its
// own: replacing it needs no backup of news.pcb.
TEST_F(TargetTest, OtherCaseIsAnotherFileWhereCaseCounts) {
  if (platform::NamesFoldCase()) GTEST_SKIP() << "names fold case here";
  Write("NEWS.PCB", "old");
  RunValues run = Resolve("news.pcb", "NEWS.PCB", "y");
  EXPECT_FALSE(run.writeBack);
  EXPECT_EQ(run.outPath, Full("NEWS.PCB"));
  EXPECT_EQ(run.inPath, Full("news.pcb"));
}

// A file whose name holds "?" or "*" is no pattern: it is read and written
// under that very name.
TEST_F(TargetTest, FileNamedWithWildcardCharactersIsThatFile) {
  Write("a*b?.pcb", "12345");
  RunValues run = Resolve("a*b?.pcb", "a*b?.pcb", "y");
  EXPECT_EQ(run.origSize, 5);
  EXPECT_EQ(run.inPath, Full("a*b?.pcb"));
  EXPECT_TRUE(run.writeBack);
}

}  // namespace
}  // namespace filter
