// Unusual and hostile input through the binary: each has a clear outcome
// and loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filter/display_check.h"
#include "platform/exit_status.h"
#include "tests/harness.h"

namespace {

using namespace std::string_view_literals;

class HostileTest : public e2e::ScratchTest {};

std::string Reduced(const std::string& input) { return filter::ReduceInMemory({input}); }

std::string GainOf(std::size_t input, std::size_t output) {
  return "Gain: " + std::to_string(static_cast<long long>(input) - static_cast<long long>(output)) +
         " bytes";
}

// A run into a second file: the output is the reduction, which shows what
// the input shows, and the report counts what was read and written.
void ExpectCleaned(const e2e::Outcome& run, const std::string& input, const std::string& output) {
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(output == Reduced(input)) << "output differs from the reduction";
  EXPECT_EQ(filter::ShownDifference(input, output), "");
  EXPECT_NE(run.output.find(GainOf(input.size(), output.size())), std::string::npos) << run.output;
}

// Opens a FIFO for writing once the run has opened it for reading. A run
// that never opens it fails the test instead of hanging it.
int OpenFifoForWriting(const std::string& name, e2e::Running& running) {
  for (int tries = 0; tries < 20000; ++tries) {
    int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);  // blocking from here on
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(running.pid, SIGKILL);
  ADD_FAILURE() << "the run never opened " << name << ": " << e2e::FinishKromt(running).output;
  return -1;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// Lines of colour codes and text, to the given size.
std::string Lines(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "@X1F" + std::to_string(i) + "@X1F @X07line@X07\r\n";
  }
  text.resize(size);
  return text;
}

// --- bytes that are not text ----------------------------------------------

TEST_F(HostileTest, BinaryBytesComeThroughAndTheTailStaysAsItWas) {
  std::string input;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) {
      if (b != 0x1A) input += static_cast<char>(b);
    }
    input += std::string(5, '\0');
    input += "@X0F\0@X0F\0\0@X07 @X07\0"sv;  // sv: a plain literal would end at its first NUL
  }
  input += std::string("\x1a") + std::string(100, '\0') + "@X07@X07\r\n";
  e2e::WriteFile(At("bin.pcb"), input);
  e2e::Outcome run = e2e::Run({"bin.pcb", "out.pcb"}, dir.path);
  std::string output = e2e::ReadFile(At("out.pcb"));
  ExpectCleaned(run, input, output);
  // Between NULs too, a repeated code goes and one hidden by the next after a blank goes.
  EXPECT_NE(output.find("\0\0\0\0\0@X0F\0\0\0 @X07\0"sv), std::string::npos);
  std::string tail = input.substr(input.find('\x1a'));
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
  EXPECT_LT(output.size(), input.size());
}

// --- size -----------------------------------------------------------------

// Where a big output can go: memory when there is room, else the scratch
// directory.
std::string BigPlace(const std::string& fallback, std::uint64_t size) {
  struct statvfs fs;
  if (statvfs("/dev/shm", &fs) == 0 && fs.f_bavail * fs.f_frsize > size + (size >> 2)) {
    std::string pattern = "/dev/shm/kromt-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return fallback;
}

std::string ReadAt(const std::string& name, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '?');
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// 5 GiB, beyond every 32-bit size, with one line of 5 GiB in the middle: the
// sizes and the gain are exact and the memory stays small. The input is
// sparse: its middle is a hole that reads as NUL bytes.
TEST_F(HostileTest, FiveGibibytesWithOneLineOfFiveGibibytes) {
  const std::uint64_t size = 5ull << 30;
  const std::string head = "@X07@X07head\r\n", tail = "\r\n@X0F@X0Ftail\r\n";
  {
    int fd = open(At("big.pcb").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    off_t end = static_cast<off_t>(size - tail.size());
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  const std::string place = BigPlace(dir.path, size);
  const std::string out = place + "/out.pcb";
  e2e::Outcome run = e2e::Run({"big.pcb", out}, dir.path);
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  struct stat st;
  bool written = stat(out.c_str(), &st) == 0;
  std::string first, middle, last;
  if (written) {  // st means something only then
    first = ReadAt(out, 0, 12);
    middle = ReadAt(out, size / 2, 4096);
    last = ReadAt(out, static_cast<std::uint64_t>(st.st_size) - 13, 12);
  }
  unlink(out.c_str());
  if (place != dir.path) e2e::RemoveScratchDir({place});

  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(written);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size - 8);
  EXPECT_EQ(first, "@X07head\r\n" + std::string(2, '\0'));
  EXPECT_EQ(middle, std::string(4096, '\0'));
  EXPECT_EQ(last, std::string(1, '\0') + "\r\n@X0Ftail\r");
  EXPECT_NE(run.output.find("3 lines processed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Gain: 8 bytes (0.00%)"), std::string::npos) << run.output;
  // The peak of any run so far, in KiB: the run of the test process itself
  // before it became kromt counts too, and both are small.
  EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "KiB";
}

// --- inputs that are no regular file --------------------------------------

TEST_F(HostileTest, AFifoIsReadToItsEnd) {
  ASSERT_EQ(mkfifo(At("in.pcb").c_str(), 0644), 0);
  const std::string input = Lines(3 << 20);
  e2e::Running running = e2e::StartKromt({"in.pcb", "out.pcb"}, dir.path);
  int fd = OpenFifoForWriting(At("in.pcb"), running);
  ASSERT_GE(fd, 0);
  WriteAll(fd, input);
  close(fd);
  e2e::Outcome run = e2e::FinishKromt(running);
  ExpectCleaned(run, input, e2e::ReadFile(At("out.pcb")));
}

TEST_F(HostileTest, ADeviceWithNothingInItGivesAnEmptyOutput) {
  e2e::Outcome run = e2e::Run({"/dev/null", "out.pcb"}, dir.path);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(e2e::Exists(At("out.pcb")));
  EXPECT_EQ(e2e::ReadFile(At("out.pcb")), "");
  EXPECT_NE(run.output.find("0 lines processed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Gain: 0 bytes (0.00%)"), std::string::npos) << run.output;
}

TEST_F(HostileTest, StandardInputFromAFile) {
  const std::string input = Lines(1 << 20);
  e2e::Outcome run = e2e::Run({"/dev/stdin", "out.pcb"}, dir.path, input);
  ExpectCleaned(run, input, e2e::ReadFile(At("out.pcb")));
}

TEST_F(HostileTest, StandardInputFromAPipe) {
  const std::string input = Lines(3 << 20);
  std::string command =
      "cd '" + dir.path + "' && exec '" KROMT_BINARY "' /dev/stdin out.pcb >log 2>&1";
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), pipe), input.size());
  int status = pclose(pipe);
  e2e::Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, e2e::ReadFile(At("log")), ""};
  ExpectCleaned(run, input, e2e::ReadFile(At("out.pcb")));
}

// --- an input that changes while it is read -------------------------------

// The output is a FIFO that the test drains: until it reads, the run stands
// still in its first write, a few blocks into the input, and the test
// changes the input there.
struct HeldRun {
  e2e::Running running;
  int output = -1;
};

HeldRun StartHeld(const std::string& directory, const std::string& input) {
  e2e::WriteFile(directory + "/in.pcb", input);
  std::string fifo = directory + "/out.pcb";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  HeldRun held;
  // The FIFO exists, so the run asks before replacing it.
  held.running = e2e::StartKromt({"in.pcb", "out.pcb"}, directory, "y");
  held.output = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  return held;
}

// The first byte of output: the run has read its first blocks and waits.
std::string AwaitFirstByte(HeldRun& held) {
  char first = 0;
  EXPECT_EQ(read(held.output, &first, 1), 1);
  return std::string(1, first);
}

e2e::Outcome FinishHeld(HeldRun& held, std::string& output) {
  output += ReadAll(held.output);
  close(held.output);
  return e2e::FinishKromt(held.running);
}

// A cut text is no success: the run fails as a read does, and the FIFO it
// wrote to stays a FIFO.
TEST_F(HostileTest, AnInputCutShortWhileReadFailsTheRun) {
  const std::string input = Lines(16 << 20);
  HeldRun held = StartHeld(dir.path, input);
  ASSERT_GE(held.output, 0);
  std::string output = AwaitFirstByte(held);
  const std::size_t cut = (8 << 20) + 7;  // inside a line, even inside a code
  ASSERT_EQ(truncate(At("in.pcb").c_str(), static_cast<off_t>(cut)), 0);
  e2e::Outcome run = FinishHeld(held, output);
  EXPECT_EQ(run.exitCode, platform::kExitReadFailed) << run.output;
  EXPECT_NE(
      e2e::Unbroken(run.output)
          .find("Error reading " + At("in.pcb") + ": it was cut or replaced while it was read"),
      std::string::npos)
      << run.output;
  struct stat st;
  EXPECT_TRUE(lstat(At("out.pcb").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

TEST_F(HostileTest, AnInputThatGrowsWhileReadIsReadToItsNewEnd) {
  const std::string input = Lines(16 << 20), more = "@X07" + Lines(8 << 20);
  HeldRun held = StartHeld(dir.path, input);
  ASSERT_GE(held.output, 0);
  std::string output = AwaitFirstByte(held);
  {
    std::FILE* append = std::fopen(At("in.pcb").c_str(), "ab");
    ASSERT_NE(append, nullptr);
    std::fwrite(more.data(), 1, more.size(), append);
    std::fclose(append);
  }
  e2e::Outcome run = FinishHeld(held, output);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(output == Reduced(input + more)) << "output differs from the reduction";
}

// --- where the output cannot go -------------------------------------------

// A name of 4,300 bytes, in directories that are not there.
std::string LongMissingPath() {
  std::string path = "missing";
  for (int i = 0; i < 17; ++i) path += "/" + std::string(250, 'd');
  return path + "/out.pcb";
}

// The fatal report goes to a log at once, on one line however long the
// name: typed out at 106 ms a character the long one would take 8 minutes.
TEST_F(HostileTest, AnOutputInADirectoryThatIsNotThereIsRefusedAndNothingChanges) {
  struct Case {
    std::string out, created;  // as typed; the file the run tries to create
  };
  const Case cases[] = {{"missing/out.pcb", At("missing/out.pcb")},
                        {"missing/", At("missing/in.pcb")},
                        {LongMissingPath(), At(LongMissingPath())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.substr(0, 20));
    e2e::WriteFile(At("in.pcb"), "@X07a@X07b\r\n");
    const auto start = std::chrono::steady_clock::now();
    e2e::Outcome run = e2e::Run({"in.pcb", c.out}, dir.path);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, platform::kExitWriteFailed) << run.output;
    EXPECT_LT(took, std::chrono::seconds(5)) << "the report was paced in a log";
    const std::size_t line = run.output.find("\nCannot create " + c.created + ": ");
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nType kromt ? for HELP\n", line), std::string::npos);
    EXPECT_EQ(e2e::Listing(dir.path), std::vector<std::string>{"in.pcb"});
    EXPECT_EQ(e2e::ReadFile(At("in.pcb")), "@X07a@X07b\r\n");
  }
}

// --- names ----------------------------------------------------------------

struct NameCase {
  std::string name;   // as the file is called
  std::string shown;  // as a log shows it
};

const std::vector<NameCase> kNames = {
    {"a b.pcb", "a b.pcb"},
    {"f\xC3\xAAte \xC3\xBC.pcb", "f\xC3\xAAte \xC3\xBC.pcb"},  // code page 437 has both
    // Code page 437 lacks these: a log holds them as the host gave them.
    {"\xE6\x97\xA5\xE6\x9C\xAC.pcb", "\xE6\x97\xA5\xE6\x9C\xAC.pcb"},
    {"Nachricht\xC3\xA9n \xE2\x98\x83 \xE6\x97\xA5.pcb",
     "Nachricht\xC3\xA9n \xE2\x98\x83 \xE6\x97\xA5.pcb"},
    {"ab\xE2\x80\xAE"
     "cd.pcb",
     "ab?cd.pcb"},  // but not a mark that reads the line backwards
    {"new\nline.pcb", "new?line.pcb"},
    {"cr\rback.pcb", "cr?back.pcb"},
    {"esc\x1B[31mred.pcb", "esc\xE2\x86\x90[31mred.pcb"},  // ESC shows as its arrow
    {"bad\xFFutf8.pcb", "bad?utf8.pcb"},
    {std::string(240, 'n') + ".pcb", std::string(240, 'n') + ".pcb"},  // far beyond a row
};

// The console is a log here: however narrow the terminal says it is, each
// message stays on one line.
class NamesTest : public HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    setenv("COLUMNS", "40", 1);
  }
  void TearDown() override {
    unsetenv("COLUMNS");
    HostileTest::TearDown();
  }
};

// Written back under its own name: the renaming notice names both files,
// each shown safely, on one line of its own.
TEST_F(NamesTest, NamesOfAnyBytesAreUsedAsTheyAreAndShownSafely) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    e2e::ScratchDir here = e2e::MakeScratchDir();
    e2e::WriteFile(here.path + "/" + c.name, "@X07a@X07b\r\n");
    e2e::Outcome run = e2e::Run({c.name}, here.path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(e2e::ReadFile(here.path + "/" + c.name), "@X07ab\r\n");
    std::string backup = c.name.substr(0, c.name.rfind('.')) + ".BAK";
    EXPECT_EQ(e2e::ReadFile(here.path + "/" + backup), "@X07a@X07b\r\n");
    std::string shownBackup = c.shown.substr(0, c.shown.rfind('.')) + ".BAK";
    std::string notice = c.shown + " renamed to " + here.path + "/" + shownBackup + "\n";
    EXPECT_NE(run.output.find("/" + notice), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1B'), std::string::npos) << "an escape reached the console";
    e2e::RemoveScratchDir(here);
  }
}

TEST_F(NamesTest, AMissingInputOfAnyNameIsNamedSafely) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    e2e::Outcome run = e2e::Run({c.name, "out.pcb"}, dir.path);
    EXPECT_EQ(run.exitCode, platform::kExitRefused) << run.output;
    EXPECT_NE(run.output.find("\nFile " + c.shown + " not found.\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find('\x1B'), std::string::npos) << "an escape reached the console";
  }
  EXPECT_EQ(e2e::Listing(dir.path), std::vector<std::string>{});
}

// --- codes by the thousand ------------------------------------------------

TEST_F(HostileTest, TenThousandCodesOnOneLine) {
  struct Case {
    const char* why;
    std::string input, output;
  };
  std::string superseded = "@X07a", alternating, repeated = "x";
  for (int i = 0; i < 10000; ++i) {
    superseded += i % 2 == 0 ? "@X0F " : "@X0E ";
    alternating += i % 2 == 0 ? "@X0Fa" : "@X0Eb";
    repeated += "@X0F";
  }
  superseded += "@X07b";
  repeated += "y";
  const std::vector<Case> cases = {
      {"each hidden by the next after a blank", superseded,
       "@X07a" + std::string(10000, ' ') + "b"},
      {"each before text of its own", alternating, alternating},
      {"the same code again and again", repeated, "x@X0Fy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    e2e::WriteFile(At("in.pcb"), c.input + "\r\n");
    std::remove(At("out.pcb").c_str());
    e2e::Outcome run = e2e::Run({"in.pcb", "out.pcb"}, dir.path);
    std::string output = e2e::ReadFile(At("out.pcb"));
    EXPECT_TRUE(output == c.output + "\r\n") << output.substr(0, 200);
    ExpectCleaned(run, c.input + "\r\n", output);
  }
}

TEST_F(HostileTest, AFileOfNothingButCodes) {
  std::string input;
  const char* codes[] = {"@X07", "@X0F", "@X1F", "@X00", "@XFF", "@X07", "@X07"};
  for (int line = 0; line < 5000; ++line) {
    for (int i = 0; i <= line % 7; ++i) input += codes[(line + i) % 7];
    input += "\r\n";
  }
  e2e::WriteFile(At("in.pcb"), input);
  e2e::Outcome run = e2e::Run({"in.pcb", "out.pcb"}, dir.path);
  std::string output = e2e::ReadFile(At("out.pcb"));
  ExpectCleaned(run, input, output);
  EXPECT_NE(run.output.find("5000 lines processed"), std::string::npos) << run.output;
}

}  // namespace
