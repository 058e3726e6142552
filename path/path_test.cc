/*
 * Checks the path queries against a real directory tree that is rebuilt for each test, with
 * relative names resolved from the current directory. Tables pair a path with the answers expected
 * for it, and a trace of the path marks a failing row. Around the lookups runs a second check on
 * DosErr: a marker value is set first, and must survive the queries that promise to leave the
 * error alone, while EntrySize must replace it with its own result.
 */
#include "path/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"
#include "tests/scratch.h"
#include "text/text.h"

namespace path {
namespace {

constexpr int kUntouched = 4711;  // a DosErr no lookup gives

// A root with two directories, WORK (the current directory) and TEMP:
// WORK holds the file NEWS.PCB, the directories ART and OLD.DIR, a hidden
// file .profile, a hidden directory .hide and a FIFO PIPE (a system entry).
class PathTest : public scratch::InScratchDir {
 protected:
  void SetUp() override {
    // The base set-up comes first, as the scratch directory's path is read right after it.
    scratch::InScratchDir::SetUp();
    root_ = dir.path;
    work_ = root_ + "/WORK";
    ASSERT_EQ(mkdir(work_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root_ + "/TEMP").c_str(), 0777), 0);
    // From here on the names are relative, so WORK must exist and be current before the entries
    // below are made.
    ASSERT_EQ(chdir(work_.c_str()), 0);
    // Ten bytes: 4 of colour code, 4 of text, then CR and LF, kept as they are by binary mode.
    // EntrySize is expected to report this 10, also through "*.PCB", so another .PCB file here
    // could upset that case.
    std::ofstream("NEWS.PCB", std::ios::binary) << "@X1Fnews\r\n";
    std::ofstream(".profile", std::ios::binary) << "p";
    ASSERT_EQ(mkdir("ART", 0777), 0);
    ASSERT_EQ(mkdir("OLD.DIR", 0777), 0);
    ASSERT_EQ(mkdir(".hide", 0777), 0);
    ASSERT_EQ(mkfifo("PIPE", 0666), 0);
  }
  std::string root_, work_;
};

// An expanded path as this host writes it.
std::string Host(std::string expanded) {
  if (platform::NamesFoldCase()) text::UpcaseInPlace(expanded);
  return expanded;
}

// One path with its expected answers. The full parts and dirOf come from the expanded path and are
// compared through Host; baseName, ext and nameExt split the path as given, so their letters stay
// as written on every host.
struct Row {
  std::string path;
  bool namesDirectory;
  std::string fullDirectory, fullName, fullExtension;  // SplitPathFull
  std::string dirOf, baseName, ext, nameExt;
};

TEST_F(PathTest, EveryQueryOfEveryRowAnswersAsTheHostRulesSay) {
  const std::string w = work_ + "/";
  const std::string nul;
  const Row rows[] = {
      {"news.pcb", false, w, "news", ".pcb", w, "news", ".pcb", "news.pcb"},
      {work_ + "/NEWS.PCB", false, w, "NEWS", ".PCB", w, "NEWS", ".PCB", "NEWS.PCB"},
      {"ART", true, w + "ART/", nul, nul, w + "ART/", nul, nul, nul},
      {"ART/", true, w + "ART/", nul, nul, w + "ART/", nul, nul, nul},
      {"../TEMP", true, root_ + "/TEMP/", nul, nul, root_ + "/TEMP/", nul, nul, nul},
      {"OLD.DIR", true, w + "OLD.DIR/", nul, nul, w + "OLD.DIR/", nul, ".DIR", ".DIR"},
      {"/", true, "/", nul, nul, "/", nul, nul, nul},
      {"NOSUCH/", true, w + "NOSUCH/", nul, nul, w + "NOSUCH/", nul, nul, nul},
      {"*.PCB", false, w, "*", ".PCB", w, "*", ".PCB", "*.PCB"},
      // No 8.3 cut: the extension follows the last dot.
      {"report.final.text", false, w, "report.final", ".text", w, "report.final", ".text",
       "report.final.text"},
      // Host rows: dot names, a dot-directory, a system entry, a file as a
      // directory part.
      {".profile", false, w, ".profile", nul, w, ".profile", nul, ".profile"},
      {".hide", true, w + ".hide/", nul, nul, w + ".hide/", nul, nul, nul},
      {"PIPE", false, w, "PIPE", nul, w, "PIPE", nul, "PIPE"},
      {"NEWS.PCB/", true, w + "NEWS.PCB/", nul, nul, w + "NEWS.PCB/", nul, nul, nul},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Set once per row and checked after all the queries, so one that leaves its lookup's result
    // behind, success (0) included, fails the row.
    platform::SetDosErr(kUntouched);
    EXPECT_EQ(NamesDirectory(r.path), r.namesDirectory);
    platform::PathParts full = SplitPathFull(r.path);
    EXPECT_EQ(full.directory, Host(r.fullDirectory));
    EXPECT_EQ(full.name, Host(r.fullName));
    EXPECT_EQ(full.extension, Host(r.fullExtension));
    EXPECT_EQ(DirOf(r.path), Host(r.dirOf));
    EXPECT_EQ(BaseNameOf(r.path), r.baseName);
    EXPECT_EQ(ExtOf(r.path), r.ext);
    EXPECT_EQ(NameExtOf(r.path), r.nameExt);
    EXPECT_EQ(platform::DosErr(), kUntouched);
  }
}

TEST_F(PathTest, DirOfADirectoryIgnoresClosingAndDoubledSeparators) {
  for (const char* written : {"ART", "ART/", "ART//", "./ART", "../WORK/ART/"}) {
    SCOPED_TRACE(written);
    EXPECT_EQ(DirOf(written), Host(work_ + "/ART/"));
  }
}

TEST_F(PathTest, ExistingMeansAFileOfAnyKindButNeverADirectory) {
  struct Case {
    const char* path;
    bool exists;
  } cases[] = {
      {"NEWS.PCB", true},         {"*.PCB", true},       {"N?WS.*", true},
      {".profile", true},         {"PIPE", true},        {"ART", false},
      {".hide", false},           {"NOSUCH.TXT", false}, {"*.TXT", false},
      {"NOSUCH/NEWS.PCB", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SetDosErr(kUntouched);
    EXPECT_EQ(EntryExists(c.path), c.exists);
    EXPECT_EQ(platform::DosErr(), kUntouched);
  }
}

TEST_F(PathTest, EntrySizeReportsItsOwnLookup) {
  struct Case {
    const char* path;
    int code;
    std::int64_t size;
  } cases[] = {
      {"NEWS.PCB", 0, 10},
      {"*.PCB", 0, 10},
      {"NOSUCH.TXT", platform::kNoSuchFile, 0},
      {"ART", platform::kNoSuchFile, 0},  // a directory is no file
      {"NOSUCH/NEWS.PCB", platform::kNoSuchPath, 0},
      {"*.TXT", platform::kNoMoreFiles, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SetDosErr(kUntouched);
    // No case expects -1, so a lookup that never wrote code would fail.
    int code = -1;
    EXPECT_EQ(EntrySize(c.path, code), c.size);
    EXPECT_EQ(code, c.code);
    // Unlike the other queries, EntrySize leaves its lookup's code in DosErr, so the marker must
    // be gone.
    EXPECT_EQ(platform::DosErr(), c.code);
  }
}

TEST_F(PathTest, EmptyAndWildcardPathsAreNoDirectory) {
  for (const char* p : {"", "*.*", "*", "AR?", "A*/", "?EWS.PCB"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(NamesDirectory(p));
  }
  // A wildcard in the last part is enough, even after an existing directory.
  EXPECT_FALSE(NamesDirectory(work_ + "/?EWS.PCB"));
}

}  // namespace
}  // namespace path
