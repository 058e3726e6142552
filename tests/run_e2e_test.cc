// The run from the command line to the cleaned file, through the binary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/harness.h"

namespace {

class RunTest : public testing::Test {
 protected:
  void SetUp() override { dir = e2e::MakeScratchDir(); }
  void TearDown() override { e2e::RemoveScratchDir(dir); }
  std::string At(const std::string& name) { return dir.path + "/" + name; }
  e2e::ScratchDir dir;
};

TEST_F(RunTest, CleansIntoASecondFile) {
  const std::string input = "@X0FThe next color is@X0F @X03cyan\r\n@X07a@X07b\r\n\x1aSAUCE00";
  e2e::WriteFile(At("in.pcb"), input);
  e2e::Outcome run = e2e::RunKromt({"in.pcb", "out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")), "@X0FThe next color is @X03cyan\r\n@X07ab\r\n\x1aSAUCE00");
  EXPECT_EQ(e2e::ReadFile(At("in.pcb")), input);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "escape sequence in a log";
}

TEST_F(RunTest, LongLinesAndManyLinesComeThroughWhole) {
  std::string line = "@X1F" + std::string(70000, 'x') + "@X1F@X07y";
  std::string input;
  for (int i = 0; i < 40000; ++i) input += line + "\r\n";
  e2e::WriteFile(At("big.pcb"), input);
  e2e::Outcome run = e2e::RunKromt({"big.pcb", "out.pcb"}, dir.path);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::string output = e2e::ReadFile(At("out.pcb"));
  std::string first = "@X1F" + std::string(70000, 'x') + "@X07y\r\n";
  std::string next = "@X1F" + std::string(70000, 'x') + "@X07y\r\n";
  ASSERT_EQ(output.size(), first.size() * 40000);
  EXPECT_EQ(output.substr(0, first.size()), first);
  EXPECT_EQ(output.substr(output.size() - next.size()), next);
}

TEST_F(RunTest, AFailedOpenEndsWithACodeAndLeavesNothing) {
  e2e::WriteFile(At("in.pcb"), "@X07a");
  e2e::Outcome run = e2e::RunKromt({"in.pcb", "missing/out.pcb"}, dir.path);
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_FALSE(e2e::Exists(At("missing")));
  EXPECT_EQ(e2e::ReadFile(At("in.pcb")), "@X07a");
}

}  // namespace
