// The run from the command line to the cleaned file, through the binary.
#include <gtest/gtest.h>

#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

class RunTest : public e2e::ScratchTest {};

TEST_F(RunTest, CleansIntoASecondFile) {
  const std::string input = "@X0FThe next color is@X0F @X03cyan\r\n@X07a@X07b\r\n\x1aSAUCE00";
  e2e::WriteFile(At("in.pcb"), input);
  e2e::Outcome run = e2e::Run({"in.pcb", "out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")),
            "@X0FThe next color is @X03cyan\r\n@X07ab\r\n\x1aSAUCE00");
  EXPECT_EQ(e2e::ReadFile(At("in.pcb")), input);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "escape sequence in a log";
}

// More lines than a 16-bit count holds, each longer than a DOS line buffer,
// and one line of megabytes: all come through whole.
TEST_F(RunTest, LongLinesAndManyLinesComeThroughWhole) {
  const std::string line = "@X1F" + std::string(300, 'x') + "@X1F@X07y";
  const std::string reduced = "@X1F" + std::string(300, 'x') + "@X07y";
  std::string input, expected;
  for (int i = 0; i < 40000; ++i) {
    input += line + "\r\n";
    expected += reduced + "\r\n";
  }
  input += "@X07" + std::string(3 << 20, 'z') + "@X07";
  expected += std::string(3 << 20, 'z');
  e2e::WriteFile(At("big.pcb"), input);
  e2e::Outcome run = e2e::Run({"big.pcb", "out.pcb"}, dir.path);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::string output = e2e::ReadFile(At("out.pcb"));
  ASSERT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected);
}

// A pipe or a device has no size of its own: the gain compares the bytes
// read with the bytes written.
TEST_F(RunTest, GainOfADeviceOutputCountsTheBytesWritten) {
  e2e::WriteFile(At("in.pcb"), "@X07a@X07b\r\n");
  e2e::Outcome run = e2e::Run({"in.pcb", "/dev/null"}, dir.path, "y");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Gain: 4 bytes (33.33%)"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// No argument, "?" or "/?" first shows the help screen; any other first
// argument that is no option, however much it looks like a request for
// help, names a file (options: command_line_e2e_test).
TEST(HelpDispatch, OnlyNothingAndTheTwoQuestionMarksAskForHelp) {
  e2e::ScratchDir dir = e2e::MakeScratchDir();
  const std::vector<std::vector<std::string>> help = {{}, {"?"}, {"/?"}, {"?", "out.pcb"}};
  for (const auto& args : help) {
    e2e::Outcome run = e2e::Run(args, dir.path);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("FORMAT:  Kromt InFile [OutFile]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
  }
  for (const std::string name : {"/H", "??", "help"}) {
    e2e::Outcome run = e2e::Run({name}, dir.path);
    SCOPED_TRACE(name);
    EXPECT_EQ(run.exitCode, platform::kExitRefused);
    EXPECT_EQ(run.output.find("FORMAT:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("File " + name + " "), std::string::npos) << run.output;
  }
  e2e::RemoveScratchDir(dir);
}

}  // namespace
