// The POSIX console host on real devices: pipes as standard streams, a
// pseudo-terminal, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_host.h"

namespace platform {
namespace {

using namespace std::string_literals;

struct Position {
  int column, row;
};

// --- the process's own standard streams ------------------------------------

// Puts other files in place of standard input and output, and back.
struct SwappedStreams {
  int savedIn = -1, savedOut = -1;
  void Swap(int in, int out) {
    savedOut = dup(1);
    savedIn = dup(0);
    dup2(out, 1);
    dup2(in, 0);
  }
  // Stops the console first; false if nothing was swapped.
  bool Restore() {
    if (savedOut < 0) return false;
    ConStop();
    dup2(savedOut, 1);
    dup2(savedIn, 0);
    close(savedOut);
    close(savedIn);
    savedOut = -1;
    return true;
  }
};

std::string ReadWaiting(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the console on pipes in place of standard input and output. Checks
// come after Finish: until then a failure's message would go into the pipe.
class PipedConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("COLUMNS");
    unsetenv("LINES");
    ASSERT_EQ(pipe(out_), 0);
    ASSERT_EQ(pipe(in_), 0);
    streams_.Swap(in_[0], out_[1]);
  }
  void TearDown() override { Finish(); }
  // Stops the console, puts the streams back and gives what was written.
  std::string Finish() {
    if (!streams_.Restore()) return "";
    for (int fd : {out_[1], in_[0], in_[1]}) close(fd);
    std::string text = ReadWaiting(out_[0]);
    close(out_[0]);
    return text;
  }
  void Type(std::string_view bytes) { write(in_[1], bytes.data(), bytes.size()); }
  void EndInput() {
    close(in_[1]);
    in_[1] = -1;
  }
  int out_[2]{-1, -1}, in_[2]{-1, -1};
  SwappedStreams streams_;
};

TEST_F(PipedConsole, PlainOutputReadsLikeALog) {
  ConStart();
  ConsoleKind kind = ConKind();
  Position start{ConColumn(), ConRow()};
  int columns = ConScreenColumns();
  ConSetColor(13);
  ConWrite("Title");
  ConNormalColor();
  ConNewLine();
  ConNewLine();
  ConShowCounter(1);  // the counter is left out
  ConShowCounter(2);
  ConFinishCounter();
  ConWrite("count");
  ConGoto(12, ConRow());
  ConWrite("padded\rXY");  // over what is there: dropped
  ConWrite("\r");
  ConClearToEol();
  ConWrite("wiped");
  ConGoto(1, 3);
  ConWrite("above");  // a row the log has left: dropped
  ConGoto(6, 25);
  ConWrite("moved");  // put by a move to another row: dropped until a line end
  ConNewLine();
  ConWrite("\x01\xDA\x1b\xff!");
  ConNewLine();
  ConWrite(std::string(300, '='));  // longer than any screen: still one line
  ConWrite("z");
  std::string log = Finish();
  EXPECT_EQ(kind, ConsoleKind::Plain);
  EXPECT_GT(columns, 100000);  // a log has no right edge
  EXPECT_EQ(start.column, 1);  // no cursor report on a pipe: the bottom row
  EXPECT_EQ(start.row, 25);
  EXPECT_EQ(log,
            "Title\n\ncount      padded\nwiped\n\xe2\x98\xba\xe2\x94\x8c\xe2\x86\x90\xc2\xa0!\n" +
                std::string(300, '=') + "z\n");
}

// The help screen's way: room made by line ends, text, a frame drawn round
// it afterwards, a prompt with a clock, the prompt row wiped, the sign-off.
TEST_F(PipedConsole, FrameDrawnAfterItsTextStaysOutOfTheLog) {
  ConStart();
  for (int i = 0; i < 5; ++i) ConNewLine();
  ConGoto(1, 20);
  ConNewLine();
  ConWrite("  text one");
  ConNewLine();
  ConWrite("  text two");
  ConNewLine();
  ConGoto(1, 20);
  ConWrite("\xDA" + std::string(28, '\xC4') + "\xBF");
  for (int row = 21; row <= 22; ++row) {
    ConGoto(30, row);
    ConWrite("\xB3");
    ConGoto(1, row);
    ConWrite("\xB3");
  }
  ConGoto(1, 23);
  ConWrite("\xC0" + std::string(28, '\xC4') + "\xD9");
  ConGoto(1, 23);
  ConNewLine();
  ConGoto(48, ConRow());
  ConWrite("Press any key when ready ... ");
  ConGoto(3, ConRow());
  ConWrite("9:05:07");  // over the prompt row's text: dropped
  ConGoto(77, ConRow());
  ConWrite("\r");
  ConClearToEol();
  ConWrite("  sign-off");
  ConNewLine();
  ConGoto(9, ConRow());
  ConWrite("second");
  ConWrite(" :-)");
  ConNewLine();
  std::string log = Finish();
  EXPECT_EQ(log, "\n  text one\n  text two\n\n" + std::string(47, ' ') +
                     "Press any key when ready ... \n  sign-off\n        second :-)\n");
}

TEST_F(PipedConsole, KeysFromAPipeEndInEndOfInput) {
  ConStart();
  bool waitingBefore = ConKeyWaiting();  // nothing typed yet: no wait either
  Type("y\0;\x1b[A"s);
  EndInput();
  bool waitingAfter = ConKeyWaiting();
  std::vector<int> keys;
  for (int i = 0; i < 8; ++i) keys.push_back(ConReadKey());
  bool waitingAtEnd = ConKeyWaiting();
  Finish();
  EXPECT_FALSE(waitingBefore);
  EXPECT_TRUE(waitingAfter);
  EXPECT_EQ(keys, (std::vector<int>{'y', 0, ';', 27, '[', 'A', kEndOfInput, kEndOfInput}));
  EXPECT_TRUE(waitingAtEnd);
}

// --- the terminal device on a pseudo-terminal -----------------------------

// The console on a pseudo-terminal of 80 x 25 as standard input and output.
// The terminal's answer to the cursor position query is typed in advance.
// Checks come after Finish, as above.
class TerminalConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(slave_, TIOCSWINSZ, &size);
    termios t{};
    tcgetattr(slave_, &t);
    t.c_lflag &= static_cast<tcflag_t>(~ECHO);   // no echo of what the test types
    t.c_oflag &= static_cast<tcflag_t>(~OPOST);  // the bytes exactly as written
    tcsetattr(slave_, TCSANOW, &t);
    Type("\x1b[3;1R");
    streams_.Swap(slave_, slave_);
  }
  void TearDown() override { Finish(); }
  std::string Finish() {
    if (!streams_.Restore()) return "";
    std::string text = Output();
    close(slave_);
    close(master_);
    return text;
  }
  std::string Output() { return ReadWaiting(master_); }
  void Type(std::string_view bytes) { write(master_, bytes.data(), bytes.size()); }
  bool Canonical() {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ICANON) != 0;
  }
  int master_ = -1, slave_ = -1;
  SwappedStreams streams_;
};

TEST_F(TerminalConsole, ColorsMovesAndTheDeferredWrap) {
  ConStart();
  ConsoleKind kind = ConKind();
  Position start{ConColumn(), ConRow()};
  std::string query = Output();
  ConAttribute(0x1E);
  ConWrite("ab");
  ConGoto(79, 3);
  ConWrite("xyz");
  Position afterWrap{ConColumn(), ConRow()};
  ConClearToEol();
  ConNormalColor();
  ConGoto(5, 25);
  ConWrite("\xDA\x1b");
  ConNewLine();  // on the bottom row: scrolls, in the attribute in force
  Position afterScroll{ConColumn(), ConRow()};
  std::string shown = Finish();
  EXPECT_EQ(kind, ConsoleKind::Terminal);
  EXPECT_EQ(start.column, 1);
  EXPECT_EQ(start.row, 3);  // from the report
  EXPECT_EQ(query, "\x1b[6n");
  EXPECT_EQ(afterWrap.column, 2);
  EXPECT_EQ(afterWrap.row, 4);
  EXPECT_EQ(afterScroll.column, 1);
  EXPECT_EQ(afterScroll.row, 25);
  EXPECT_EQ(shown,
            "\x1b[93;44mab"                                       // yellow on blue
            "\x1b[79Gxy\r\nz"                                     // the wrap sent as CR LF at once
            "\x1b[K"                                              // erased in yellow on blue
            "\x1b[21B\x1b[5G\x1b[39;49m\xe2\x94\x8c\xe2\x86\x90"  // ┌← in the default colours
            "\r\n"
            "\x1b[0m");
}

// Lines written need no cursor report, so a run that only writes them never
// waits for a terminal that does not answer; the first need of a row asks,
// once, and the answer tells where the cursor stands after what was written.
TEST_F(TerminalConsole, TheCursorIsAskedForOnlyWhenARowIsNeeded) {
  tcflush(slave_, TCIFLUSH);  // nothing answered in advance
  ConStart();
  ConWrite("  Title");
  ConNewLine();
  ConWrite("12 lines");
  ConNewLine();
  std::string written = Output();
  Type("\x1b[7;1R");
  Position placed{ConColumn(), ConRow()};
  int again = ConRow();
  ConGoto(5, placed.row - 1);
  ConWrite("x");
  std::string shown = Finish();
  EXPECT_EQ(written, "  Title\r\n12 lines\r\n");
  EXPECT_EQ(placed.column, 1);
  EXPECT_EQ(placed.row, 7);
  EXPECT_EQ(again, 7);
  EXPECT_EQ(shown, "\x1b[6n\x1b[1A\x1b[5Gx\x1b[0m");  // asked once; moves from row 7
}

// A terminal that does not answer is asked once; the cursor is then taken
// to stand where the writing left it, counted from the bottom row.
TEST_F(TerminalConsole, ATerminalThatDoesNotAnswerIsAskedOnce) {
  tcflush(slave_, TCIFLUSH);
  ConStart();
  ConWrite("a");
  int row = ConRow();
  int again = ConRow();
  std::string shown = Finish();
  EXPECT_EQ(row, 25);
  EXPECT_EQ(again, 25);
  EXPECT_EQ(shown, "a\x1b[6n\x1b[0m");
}

// The same writes as above: the moves and the text stay, no colour and no
// blink is sent, and the model keeps its attributes.
TEST_F(TerminalConsole, NoColorSendsNoColourButKeepsTheLayout) {
  for (const char* value : {"1", ""}) {
    setenv("NO_COLOR", value, 1);
    ConStart();
    ConRow();  // the cursor asked for first, so that no answer comes between
    Output();
    ConAttribute(0x9E);  // blinking yellow on blue
    ConWrite("ab");
    ConGoto(79, 3);
    ConWrite("xyz");
    ConClearToEol();
    std::uint8_t kept = ConAttribute();
    ConStop();
    std::string shown = Output();
    unsetenv("NO_COLOR");
    EXPECT_EQ(kept, 0x9E);
    if (*value != '\0') {
      EXPECT_EQ(shown, "ab\x1b[79Gxy\r\nz\x1b[K\x1b[0m");
    } else {  // set but empty: colours as usual
      EXPECT_EQ(shown, "\x1b[93;44;5mab\x1b[79Gxy\r\nz\x1b[K\x1b[0m");
    }
    Type("\x1b[3;1R");
  }
}

TEST_F(TerminalConsole, RawModeOnlyWhileAKeyIsAwaited) {
  ConStart();
  bool cookedAtStart = Canonical();
  bool waitingBefore = ConKeyWaiting();
  bool rawWhilePolling = !Canonical();
  Type("\x1bOPq");
  pollfd typed{slave_, POLLIN, 0};
  poll(&typed, 1, 1000);  // until the bytes have crossed the pseudo-terminal
  bool waiting = ConKeyWaiting();
  int first = ConReadKey();
  bool rawBeforeScanCode = !Canonical();
  int scan = ConReadKey();
  int letter = ConReadKey();
  bool cookedAfterRead = Canonical();
  Type("\x1b");
  int escape = ConReadKey();  // a lone ESC, after its short wait
  ConStop();
  bool cookedAfterStop = Canonical();
  std::string shown = Finish();
  EXPECT_TRUE(cookedAtStart);
  EXPECT_FALSE(waitingBefore);
  EXPECT_TRUE(rawWhilePolling);
  EXPECT_TRUE(waiting);
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(rawBeforeScanCode);
  EXPECT_EQ(scan, 59);
  EXPECT_EQ(letter, 'q');
  EXPECT_TRUE(cookedAfterRead);
  EXPECT_EQ(escape, 27);
  EXPECT_TRUE(cookedAfterStop);
  EXPECT_EQ(shown, "\x1b[0m");  // keys need no cursor report
}

// Muted keys are not echoed, and what was typed while they were goes, read
// or not: the shell after the program gets none of it.
TEST_F(TerminalConsole, MutedKeysAreNotShownAndThenDropped) {
  tcflush(slave_, TCIFLUSH);
  ConStart();
  ConMuteKeys(true);
  bool raw = !Canonical();
  Type("abc");
  pollfd typed{slave_, POLLIN, 0};
  poll(&typed, 1, 1000);
  ConKeyWaiting();  // some of it read already
  Type("\x1b[A");
  poll(&typed, 1, 1000);
  ConMuteKeys(false);
  bool cookedAfter = Canonical();
  pollfd left{slave_, POLLIN, 0};
  bool anyLeft = poll(&left, 1, 0) > 0;
  bool waiting = ConKeyWaiting();
  std::string shown = Finish();
  EXPECT_TRUE(raw);
  EXPECT_TRUE(cookedAfter);
  EXPECT_FALSE(anyLeft);
  EXPECT_FALSE(waiting);
  EXPECT_EQ(shown, "\x1b[0m");
}

// Output to a log, keys and standard error on the terminal: the question
// and the prompt are shown on the terminal too, each with what follows it
// on its line, and nothing else is.
TEST_F(TerminalConsole, ALogShowsWhatAsksForAKeyOnTheTerminal) {
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  int savedError = dup(2);
  dup2(log[1], 1);
  dup2(slave_, 2);
  ConStart();
  ConsoleKind kind = ConKind();
  ConWrite("  Title");
  ConNewLine();
  ConNewLine();
  ConWrite("B.PCB already exists. Overwrite (Y/N)? <N>: ");
  Type("y");  // after the cursor report typed in advance, which is no key
  int answer = ConReadKey();
  ConWrite("Yes");
  ConNewLine();
  ConWrite("1 lines");
  ConNewLine();
  ConGoto(48, ConRow());
  ConWrite("Press any key when ready ... ");
  Type("q");
  while (!ConKeyWaiting()) {
  }
  ConReadKey();
  ConWrite("\r");
  ConClearToEol();
  ConWrite("  sign-off");
  ConNewLine();
  ConStop();
  dup2(savedError, 2);
  close(savedError);
  close(log[1]);
  std::string shown = Finish();  // puts standard output back
  std::string logged = ReadWaiting(log[0]);
  close(log[0]);
  EXPECT_EQ(kind, ConsoleKind::Plain);
  EXPECT_EQ(answer, 'y');
  const std::string prompt = std::string(47, ' ') + "Press any key when ready ... ";
  EXPECT_EQ(shown, "B.PCB already exists. Overwrite (Y/N)? <N>: Yes\r\n" + prompt + "\r\n");
  EXPECT_EQ(logged, "  Title\n\nB.PCB already exists. Overwrite (Y/N)? <N>: Yes\n1 lines\n" +
                        prompt + "\n  sign-off\n");
}

TEST_F(TerminalConsole, AnEndingSignalPutsTheTerminalBack) {
  pid_t child = fork();
  if (child == 0) {
    dup2(slave_, 2);
    ConStart();
    ConAttribute(0x4E);
    ConWrite("x");
    ConKeyWaiting();  // raw from here on
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  bool cooked = Canonical();
  std::string shown = Finish();
  EXPECT_TRUE(WIFSIGNALED(status));  // ended by the signal itself: status 128 + 15
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(cooked);
  EXPECT_EQ(shown, "\x1b[93;41mx\x1b[0m\r\nInterrupted.\r\n");
}

}  // namespace
}  // namespace platform
