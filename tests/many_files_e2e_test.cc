// Many files in one run through the binary: -i and --check over named
// files and directory trees, what each prints, its exit code, which files
// changed and which backups exist.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

const std::string& kIn = e2e::kSmallInput;
const std::string& kOut = e2e::kSmallCleaned;

// The lines a run wrote below the title line and the empty line after it.
std::vector<std::string> BelowTitle(const std::string& output) {
  std::vector<std::string> lines = e2e::OutputLines(output);
  if (lines.size() >= 2 && lines[0].find("Kromt.EXE") != std::string::npos && lines[1].empty()) {
    lines.erase(lines.begin(), lines.begin() + 2);
  }
  return lines;
}

// A board's files: display files that change, one that is clean already, a
// tree with a binary, a text without codes, a backup of an earlier run, a
// link to a directory and one to nothing.
class ManyFilesTest : public e2e::ScratchTest {
 protected:
  void SetUp() override {
    e2e::ScratchTest::SetUp();
    MakeTree();
  }
  void MakeTree() {
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(At("art/sub"));
    std::filesystem::create_directories(At("other"));
    e2e::WriteFile(At("top.pcb"), kIn);
    e2e::WriteFile(At("clean.pcb"), kOut);
    e2e::WriteFile(At("art/a.pcb"), kIn);
    e2e::WriteFile(At("art/b.pcb"), kIn + "\x1aSAUCE00" + std::string(4, '\0'));
    e2e::WriteFile(At("art/bin.pcb"), std::string("@X07a\0b@X07", 11));
    e2e::WriteFile(At("art/readme.txt"), "no codes here\r\n");
    e2e::WriteFile(At("art/a.BAK"), kIn);
    e2e::WriteFile(At("art/sub/deep.pcb"), kIn);
    e2e::WriteFile(At("other/far.pcb"), kIn);
    std::filesystem::create_directory_symlink("../other", At("art/linked"));
    std::filesystem::create_symlink("nowhere", At("art/dangling"));
    before = e2e::Snapshot(dir.path);
  }

  // The changed files hold their cleaned text, the backups the originals.
  void ExpectCleanedAndKept(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const std::size_t dot = name.rfind('.');
      if (name.substr(dot) == ".pcb") {
        EXPECT_EQ(e2e::ReadFile(At(name)), kOut + before[name].substr(kIn.size())) << name;
      } else {
        EXPECT_EQ(e2e::ReadFile(At(name)), before[name.substr(0, dot) + ".pcb"]) << name;
      }
    }
  }

  // The files whose contents differ from before, and the new names.
  std::vector<std::string> Changed() const {
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : e2e::Snapshot(dir.path)) {
      auto it = before.find(name);
      if (it == before.end() || it->second != bytes) changed.push_back(name);
    }
    return changed;
  }

  scratch::Contents before;
};

struct ManyCase {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
  std::vector<std::string> lines;    // below the title
  std::vector<std::string> changed;  // files changed or made, backups included
};

TEST_F(ManyFilesTest, CommandLinesOverAScratchTree) {
  const std::string kSaved = ": saved 8 bytes (19.51%)";
  const std::string kWould = ": would save 8 bytes (19.51%)";
  const std::string kSauce = ": would save 8 bytes (15.09%)";
  const ManyCase cases[] = {
      {"check a directory: only its display files, not the backup",
       {"--check", "art"},
       platform::kExitWouldChange,
       {"art/a.pcb" + kWould, "art/b.pcb" + kSauce,
        "2 files looked at: 2 would change, 0 unchanged, 0 failed, 6 skipped; 16 bytes would be "
        "saved"},
       {}},
      {"check, recursive and verbose: every entry says why",
       {"--check", "-rv", "art/"},
       platform::kExitWouldChange,
       {"art/a.BAK: skipped, a backup", "art/a.pcb" + kWould, "art/b.pcb" + kSauce,
        "art/bin.pcb: skipped, NUL bytes in its text", "art/dangling: skipped, not a regular file",
        "art/linked: skipped, a link to a directory, not followed",
        "art/readme.txt: skipped, no colour code", "art/sub/deep.pcb" + kWould,
        "3 files looked at: 3 would change, 0 unchanged, 0 failed, 5 skipped; 24 bytes would be "
        "saved"},
       {}},
      {"check of files that are clean: exit 0",
       {"--check", "clean.pcb", "art/readme.txt"},
       platform::kExitDone,
       {"2 files looked at: 0 would change, 2 unchanged, 0 failed; 0 bytes would be saved"},
       {}},
      {"check, quiet: nothing but the exit code",
       {"-q", "--check", "top.pcb"},
       platform::kExitWouldChange,
       {},
       {}},
      {"check with a missing name: the failure's code, the rest still looked at",
       {"--check", "nosuch.pcb", "top.pcb"},
       platform::kExitRefused,
       {"File nosuch.pcb not found.", "top.pcb" + kWould,
        "2 files looked at: 1 would change, 0 unchanged, 1 failed; 8 bytes would be saved"},
       {}},
      {"in place: each in the order given, a backup each, the clean one untouched",
       {"-i", "top.pcb", "clean.pcb", "art/sub/deep.pcb"},
       platform::kExitDone,
       {"top.pcb" + kSaved, "art/sub/deep.pcb" + kSaved,
        "3 files looked at: 2 changed, 1 unchanged, 0 failed; 16 bytes saved"},
       {"art/sub/deep.BAK", "art/sub/deep.pcb", "top.BAK", "top.pcb"}},
      {"in place over a tree, quiet",
       {"-irq", "art"},
       platform::kExitDone,
       {},
       {"art/a.$1", "art/a.pcb", "art/b.BAK", "art/b.pcb", "art/sub/deep.BAK", "art/sub/deep.pcb"}},
      {"in place: a missing name and a directory given as a file do not stop the run",
       {"-i", "nosuch.pcb", "top.pcb", "art/sub/", "--", "-dash.pcb"},
       platform::kExitRefused,
       {"File nosuch.pcb not found.", "top.pcb" + kSaved, "art/sub/deep.pcb" + kSaved,
        "File -dash.pcb not found.",
        "4 files looked at: 2 changed, 0 unchanged, 2 failed; 16 bytes saved"},
       {"art/sub/deep.BAK", "art/sub/deep.pcb", "top.BAK", "top.pcb"}},
  };
  for (const ManyCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTree();  // a fresh tree for each command line
    e2e::Outcome run = e2e::Run(c.args, dir.path);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(BelowTitle(run.output), c.lines) << run.output;
    EXPECT_EQ(Changed(), c.changed);
    ExpectCleanedAndKept(c.changed);
  }
}

// A file another program holds locked fails alone; the run goes on and
// ends with the code of that failure.
TEST_F(ManyFilesTest, LockedFileFailsAloneAndTheRunGoesOn) {
  int fd = open(At("art/a.pcb").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  e2e::Outcome run = e2e::Run({"-i", "art", "top.pcb"}, dir.path);
  close(fd);
  EXPECT_EQ(run.exitCode, platform::kExitBackupFailed) << run.output;
  EXPECT_EQ(BelowTitle(run.output),
            (std::vector<std::string>{
                "art/a.pcb is locked!", "art/b.pcb: saved 8 bytes (15.09%)",
                "top.pcb: saved 8 bytes (19.51%)",
                "3 files looked at: 2 changed, 0 unchanged, 1 failed, 6 skipped; 16 bytes saved"}))
      << run.output;
  EXPECT_EQ(Changed(), (std::vector<std::string>{"art/b.BAK", "art/b.pcb", "top.BAK", "top.pcb"}));
  ExpectCleanedAndKept(Changed());
  // Let go, it is as it was, and would change.
  e2e::Outcome check = e2e::Run({"--check", "-q", "art/a.pcb"}, dir.path);
  EXPECT_EQ(check.exitCode, platform::kExitWouldChange) << check.output;
}

}  // namespace

namespace {

class CheckAgreesTest : public e2e::ScratchTest {};

// --check tells of each file what cleaning it does: changed exactly when
// the cleaned text differs, by the bytes it saves; also when a code stands
// across the reading's pieces, the cleaned text lags far behind the input,
// the cleaning only moves a code past a line end or only adds an LF.
TEST_F(CheckAgreesTest, VerdictIsWhatCleaningDoes) {
  const std::size_t piece = 1 << 19;  // the size the input is read in
  const std::vector<std::string> inputs = {
      std::string(piece - 2, 'a') + "@X07",                     // one code, across two pieces
      std::string(piece - 3, 'a') + "@X07@X07b",                // a repeat right after the seam
      "@X1Fa@X1F" + std::string(piece + 9, ' ') + "@X1Eb\r\n",  // a long wait for a verdict
      "@X1Fx@X1E\r\ny\r\n",                                     // a code carried over a line end
      "@X1Fa\rb\r",                                             // lone CRs gain their LF
      "@X1Fa\r\n\x1a@X1F@X1F",  // after the end mark nothing changes
      "",
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "f" + std::to_string(i) + ".pcb";
    e2e::WriteFile(At(name), inputs[i]);
    e2e::Outcome cleaned = e2e::Run({name, "out.pcb"}, dir.path, "y");
    ASSERT_EQ(cleaned.exitCode, platform::kExitDone) << cleaned.output;
    const std::string output = e2e::ReadFile(At("out.pcb"));
    e2e::Outcome check = e2e::Run({"--check", "-v", name}, dir.path);
    const bool changes = output != inputs[i];
    EXPECT_EQ(check.exitCode, changes ? platform::kExitWouldChange : platform::kExitDone);
    const std::string saved = std::to_string(static_cast<long long>(inputs[i].size()) -
                                             static_cast<long long>(output.size()));
    const std::string line =
        changes ? name + ": would save " + saved + " bytes" : name + ": unchanged";
    EXPECT_NE(check.output.find("\n" + line), std::string::npos) << check.output;
  }
  // Found in a directory, the file with its one code across the seam is a
  // display file.
  std::filesystem::create_directory(At("d"));
  std::filesystem::copy_file(At("f0.pcb"), At("d/f0.pcb"));
  e2e::Outcome walked = e2e::Run({"--check", "-v", "d"}, dir.path);
  EXPECT_NE(walked.output.find("d/f0.pcb: unchanged"), std::string::npos) << walked.output;
}

}  // namespace
