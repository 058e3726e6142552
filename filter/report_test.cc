#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "tests/scratch.h"

namespace filter {
namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kMax = INT64_MAX;

struct GainCase {
  std::int64_t origSize, newSize;
  const char* percent;
};

TEST(GainPercent, TwoDecimalsWithHalvesAwayFromZero) {
  const GainCase cases[] = {
      {13, 9, "30.77"},
      {128, 124, "3.13"},         // 3.125: a half goes up
      {800, 775, "3.13"},         // the same half, which printf would give as 3.12
      {1000000, 968751, "3.12"},  // 3.1249: just below the half
      {1000, 1000, "0.00"},
      {200, 202, "-1.00"},
      {800, 825, "-3.13"},          // -3.125: away from zero, downwards
      {1000000, 1000001, "-0.00"},  // just below 0 keeps its sign
      {20000, 20001, "-0.01"},      // -0.005 exactly
      {20000, 19999, "0.01"},       // 0.005 exactly
      {20000, 1, "100.00"},         // 99.995 carries into the whole part
      {7, 0, "100.00"},
      {3, 1, "66.67"},
      {1, 1000, "-99900.00"},
      {0, 0, "0.00"},  // an empty input
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.origSize) + " -> " + std::to_string(c.newSize));
    EXPECT_EQ(GainPercent(c.origSize, c.newSize), c.percent);
  }
}

TEST(GainPercent, SizesBeyondThirtyTwoBits) {
  const std::int64_t big =
      40000 * (std::int64_t{1} << 40);  // a tenth of a quotient's digit is 2^40
  const GainCase cases[] = {
      {5 * kGiB, 4 * kGiB, "20.00"},
      {5 * kGiB, 5 * kGiB - 4, "0.00"},
      {big, big - (std::int64_t{1} << 40), "0.00"},  // 0.0025
      {big, big - (std::int64_t{2} << 40), "0.01"},  // 0.005, a half
      {kMax, 0, "100.00"},
      {kMax, kMax / 2, "50.00"},
      {1, kMax, "-922337203685477580600.00"},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.origSize) + " -> " + std::to_string(c.newSize));
    EXPECT_EQ(GainPercent(c.origSize, c.newSize), c.percent);
  }
}

TEST(GainLine, BytesAndPercent) {
  EXPECT_EQ(GainLine(13, 9), "Gain: 4 bytes (30.77%)");
  EXPECT_EQ(GainLine(200, 202), "Gain: -2 bytes (-1.00%)");
  EXPECT_EQ(GainLine(0, 0), "Gain: 0 bytes (0.00%)");
  EXPECT_EQ(GainLine(5 * kGiB, 4 * kGiB), "Gain: 1073741824 bytes (20.00%)");
}

// ReportRun on the memory console, with real files in a scratch directory.
class ReportRunTest : public scratch::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    platform::ConStartMemory(80, 25);
    run.lineCount = 3;
    run.elapsedSeconds = 5;
    run.elapsedHundredths = 25;
    run.inPath = At("news.BAK");
    run.outPath = At("news.pcb");
    scratch::WriteFile(run.inPath, "input");
    ASSERT_TRUE(platform::OpenTextIn(in, run.inPath));
  }
  void TearDown() override {
    platform::SetWriteFault(-1, 0);
    platform::ReleaseGuards();
    platform::CloseText(in);
    platform::CloseText(out);
    ScratchTest::TearDown();
  }
  // The output stream on outPath, holding `bytes` not yet flushed.
  void OpenOutput(const std::string& bytes) {
    ASSERT_TRUE(platform::CreateTextOut(out, run.outPath));
    platform::WriteTextOut(out, bytes);
  }

  RunValues run;
  platform::TextIn in;
  platform::TextOut out;
};

TEST_F(ReportRunTest, SummaryInCyanThenGainAndEmptyLine) {
  run.origSize = 13;
  OpenOutput("123456789");
  ReportRun(run, in, out);
  EXPECT_EQ(platform::MemRowText(1), "3 lines processed in 5.25 secs");
  EXPECT_EQ(platform::MemCell(1, 1).attribute, 0x03);
  EXPECT_EQ(platform::MemRowText(2), "Gain: 4 bytes (30.77%)");
  EXPECT_EQ(platform::MemCell(1, 2).attribute, 0x07);
  EXPECT_EQ(platform::MemRowText(3), "");
  EXPECT_EQ(platform::ConRow(), 4);
  EXPECT_EQ(platform::ConColumn(), 1);
  EXPECT_EQ(run.newSize, 9);
  EXPECT_EQ(in.fd, -1);
  EXPECT_EQ(out.fd, -1);
}

TEST_F(ReportRunTest, SummaryCoversTheCounter) {
  run.lineCount = 1234;
  run.origSize = 9;
  OpenOutput("123456789");
  platform::ConWrite("1234\r");
  ReportRun(run, in, out);
  EXPECT_EQ(platform::MemRowText(1), "1234 lines processed in 5.25 secs");
}

TEST_F(ReportRunTest, FailedCloseStopsAfterTheSummary) {
  run.origSize = 13;
  OpenOutput("123456789");
  platform::SetWriteFault(4, ENOSPC);  // the disk fills up at the last flush
  ReportRun(run, in, out);
  EXPECT_EQ(out.error, ENOSPC);
  EXPECT_EQ(platform::MemRowText(1), "3 lines processed in 5.25 secs");
  EXPECT_EQ(platform::MemRowText(2), "");  // no gain claimed
}

// Another program may rename the output away meanwhile: the size is what
// was written to the open file.
TEST_F(ReportRunTest, TheSizeIsWhatWasWrittenWhateverBecameOfTheName) {
  run.origSize = 13;
  OpenOutput("123456789");
  std::filesystem::rename(run.outPath, At("elsewhere.pcb"));
  ReportRun(run, in, out);
  EXPECT_EQ(platform::MemRowText(2), "Gain: 4 bytes (30.77%)");
  EXPECT_EQ(run.newSize, 9);
}

TEST_F(ReportRunTest, EmptyInputReportsNoGain) {
  run.lineCount = 0;
  run.origSize = 0;
  OpenOutput("");
  ReportRun(run, in, out);
  EXPECT_EQ(platform::MemRowText(1), "0 lines processed in 5.25 secs");
  EXPECT_EQ(platform::MemRowText(2), "Gain: 0 bytes (0.00%)");
}

TEST_F(ReportRunTest, SizesOfFiveGibibytes) {
  run.origSize = 5 * kGiB;
  std::string kept;
  platform::OpenTextMemory(out, kept);
  out.written = 4 * kGiB;  // as a stream counts what it handed on
  ReportRun(run, in, out);
  EXPECT_EQ(run.newSize, 4 * kGiB);
  EXPECT_EQ(platform::MemRowText(2), "Gain: 1073741824 bytes (20.00%)");
}

}  // namespace
}  // namespace filter
