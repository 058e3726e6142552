// --show and --same through the binary: what reaches standard output and
// standard error, the exit codes, and that neither leaves a colour behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

// Starts the program on display files and compares its output, error text and exit code with exact
// expectations. The fixture gives each test a fresh scratch directory, in which relative names on
// the command line are resolved. Two tests also walk the files found by Samples(): one passes the
// escape sequences of --show to ExpectNoColourLeft(), since no exact picture is written down for
// them, and the other lets --same judge a file against its cleaned form.
class PicturesTest : public e2e::ScratchTest {};

// What the terminal is left with after each line end and at the end: its
// own colours and no inverse. A reset clears everything, 27 the inverse.
void ExpectNoColourLeft(const std::string& shown) {
  // Both flags carry over from one sequence to the next, so a colour set early still counts at a
  // later line end unless a reset came between.
  bool colored = false, inverse = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\n') {
      ASSERT_FALSE(colored || inverse) << "a colour at the line end before byte " << i;
    } else if (shown.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = shown.find_first_not_of("0123456789;", i + 2);
      ASSERT_NE(end, std::string::npos);
      // A sequence with another final byte is no colour change. The index stays on the escape
      // byte: what follows it is read as plain characters, which touch neither flag.
      if (shown[end] != 'm') continue;
      // The added semicolon closes the last parameter, so the loop needs no special case for it:
      // "0;97;44" becomes "0;97;44;" and yields 0, 97 and 44. A bare "\x1b[m" becomes ";", one
      // empty parameter, which counts as 0, a reset.
      std::string parameters = shown.substr(i + 2, end - i - 2) + ";";
      for (std::size_t from = 0, to; (to = parameters.find(';', from)) != std::string::npos;
           from = to + 1) {
        int n = to == from ? 0 : std::stoi(parameters.substr(from, to - from));
        if (n == 0) colored = inverse = false;
        if (n == 7) inverse = true;
        if (n == 27) inverse = false;
        // Strict on purpose of the check: any other number marks a colour, even 39 or 49, so only
        // a 0 clears it again.
        if (n != 0 && n != 7 && n != 27) colored = true;
      }
    }
  }
  EXPECT_FALSE(colored || inverse) << "a colour at the end";
}

// The display files to try: the project's own and the real ones beside it.
std::vector<std::filesystem::path> Samples() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {KROMT_SAMPLES, KROMT_SHARED_SAMPLES}) {
    // A folder that is absent adds no samples; directory_iterator would throw on it.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != "README.md") files.push_back(entry.path());
    }
  }
  return files;
}

TEST_F(PicturesTest, ShowDrawsTheFileAndLeavesNoColourBehind) {
  e2e::WriteFile(At("a.pcb"),
                 "@X1FHi @USER@\r\n@X4E\xDB\x1A"
                 "SAUCE");
  // Taken after the input is written, so the later comparison shows that the run itself changed
  // nothing on disk.
  const auto before = e2e::Snapshot(dir.path);
  e2e::Outcome run = e2e::RunApart({"--show", "a.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitDone);
  // Attribute 1F is background 1, blue (44), with foreground F, white (97); 4E is red (41) with
  // yellow (93). The code @USER@ stays as text in inverse, byte DB comes out as a UTF-8 full
  // block, and nothing from byte 1A on is shown.
  EXPECT_EQ(run.output, "\x1b[0;97;44mHi \x1b[7m@USER@\x1b[27m\x1b[0m\n\x1b[0;93;41m█\x1b[0m\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(e2e::Snapshot(dir.path), before);
  EXPECT_EQ(e2e::RunApart({"--show", "-"}, dir.path, "@X1Fpiped").output,
            "\x1b[0;97;44mpiped\x1b[0m\n");

  for (const auto& sample : Samples()) {
    SCOPED_TRACE(sample);
    run = e2e::RunApart({"--show", "--width", "80", sample.string()}, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitDone);
    EXPECT_EQ(run.errors, "");
    ExpectNoColourLeft(run.output);
  }
}

TEST_F(PicturesTest, ShowWithoutColoursIsTheTextAlone) {
  e2e::WriteFile(At("a.pcb"), "@X1FHi @USER@\r\n\x1b[1m@X4Eok");
  // This changes the environment of the test process itself, so it is undone straight after the
  // run, before later tests expect colours.
  setenv("NO_COLOR", "1", 1);
  e2e::Outcome run = e2e::RunApart({"--show", "a.pcb"}, dir.path);
  unsetenv("NO_COLOR");
  EXPECT_EQ(run.exitCode, platform::kExitDone);
  EXPECT_EQ(run.output, "Hi @USER@\nok\n");
}

TEST_F(PicturesTest, ShowGoesOnAfterAFileItCannotRead) {
  e2e::WriteFile(At("a.pcb"), "one");
  e2e::WriteFile(At("b.pcb"), "two");
  std::filesystem::create_directory(At("folder"));
  e2e::WriteFile(At("huge.pcb"), "");
  // 65 MiB is 68157440 bytes, one MiB above the limit named in the message.
  std::filesystem::resize_file(At("huge.pcb"), std::uintmax_t{65} << 20);  // sparse
  e2e::Outcome run =
      e2e::RunApart({"--show", "a.pcb", "missing.pcb", "folder", "huge.pcb", "b.pcb"}, dir.path);
  // One refused name decides the exit code even though both readable files around the bad ones
  // were shown.
  EXPECT_EQ(run.exitCode, platform::kExitRefused);
  EXPECT_EQ(run.output, "one\ntwo\n");
  EXPECT_EQ(run.errors,
            "kromt: missing.pcb not found\nkromt: folder is a directory, not a file\n"
            "kromt: huge.pcb is larger than 64 MiB: no display file\n");
}

TEST_F(PicturesTest, ShowVerboseAddsTheSauceLine) {
  std::string record = "SAUCE00Dawn";
  // A SAUCE record is 128 bytes: five of identifier, two of version, then the title. The padding
  // spaces after "Dawn" must not reach the output.
  record.resize(128, ' ');
  e2e::WriteFile(At("a.pcb"), "art\r\n\x1A" + record);
  e2e::Outcome run = e2e::RunApart({"--show", "-v", "a.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, platform::kExitDone);
  EXPECT_EQ(run.output, "art\nTitle: Dawn\n");
}

// Every sample and its cleaned form show the same picture. The cleaned form
// goes to a file of its own: a sample with nothing to clean is not written
// back and gets no backup.
TEST_F(PicturesTest, SameHoldsForEverySampleAndItsCleanedForm) {
  for (const auto& sample : Samples()) {
    SCOPED_TRACE(sample);
    std::string copy = At("copy.pcb");
    std::filesystem::copy_file(sample, copy, std::filesystem::copy_options::overwrite_existing);
    // With last round's output gone, the cleaning run has no existing file to ask about.
    std::filesystem::remove(At("clean.pcb"));
    ASSERT_EQ(e2e::Run({"copy.pcb", "clean.pcb"}, dir.path).exitCode, platform::kExitDone);
    e2e::Outcome run = e2e::RunApart({"--same", "copy.pcb", "clean.pcb"}, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitDone) << run.output;
    EXPECT_EQ(run.output, "same picture\n");
    EXPECT_EQ(run.errors, "");
  }
}

// Differences planted in the project's menu, each found where it is.
TEST_F(PicturesTest, SameFindsEachPlantedDifference) {
  const std::string menu = e2e::ReadFile(KROMT_SAMPLES "/menu.pcb");
  struct Plant {
    std::string name, from, to, difference;
  };
  // The first two plants hit the same row: "Filez" differs at its fifth letter, column 11, while
  // blue under the leading blanks shows at column 1. A blank is reported by its background alone.
  // The last two move or add a colour code around a line end, where no character changes.
  const Plant plants[] = {
      {"one cell", "Files", "Filez",
       "row 7, column 11: 's' light cyan on black / 'z' light cyan on black"},
      {"a blank's background", "\r\n  @X03[@X0FF", "\r\n@X17  @X03[@X0FF",
       "row 7, column 1: ' ' on black / ' ' on blue"},
      {"a line end's background", "\xBC@X07\r\n", "\xBC\r\n@X07",
       "row 3, column 75: a line end on black / a line end on blue"},
      {"the final colour", "@X07 \r\n", "@X07 \r\n@X1F",
       "the colour left at the end: grey on black / white on blue"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    std::size_t at = menu.find(plant.from);
    // If the menu no longer holds the text, replace() would throw on npos; this names the plant
    // instead.
    ASSERT_NE(at, std::string::npos);
    e2e::WriteFile(At("menu.pcb"), menu);
    e2e::WriteFile(At("planted.pcb"), std::string(menu).replace(at, plant.from.size(), plant.to));
    e2e::Outcome run = e2e::RunApart({"--same", "menu.pcb", "planted.pcb"}, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitPicturesDiffer);
    EXPECT_EQ(run.output, plant.difference + "\n");
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  }
}

TEST_F(PicturesTest, SameOnAFileItCannotReadIsTrouble) {
  e2e::WriteFile(At("a.pcb"), "a");
  e2e::Outcome run = e2e::RunApart({"--same", "a.pcb", "missing.pcb"}, dir.path);
  // Trouble has a code apart from both verdicts, and standard output stays empty.
  EXPECT_EQ(run.exitCode, platform::kExitRefused);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "kromt: missing.pcb not found\n");
}

}  // namespace
