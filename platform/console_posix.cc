// The console's host half on POSIX: the terminal's descriptors (what is
// sent to it is built in terminal.cc), the cursor position reports (at
// start, and after the terminal changed size or the program was continued),
// the keyboard in raw mode only while a key is awaited, the Linux console's
// speaker, and the handlers that put the terminal back on every way out of
// the process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/console_host.h"
#include "platform/exit_status.h"

namespace platform::host {

// --- device state ----------------------------------------------------------

namespace {

constexpr int kOut = 1, kIn = 0;
constexpr int kReportMillis = 150;  // wait for the cursor position report
constexpr int kEscapeMillis = 10;   // a lone ESC is a key after this

std::string gOut;
ConsoleKind gKind = ConsoleKind::Plain;
VtState gTerm;

// Keyboard.
bool gInTerminal = false, gInputEnded = false, gUtf8Input = false;
int gAskFd = -2;        // where a log's questions are shown; -2: not chosen yet, -1: nowhere
std::string gBytes;     // read from the terminal, not decoded yet
std::deque<int> gKeys;  // decoded keys, 0 and a scan code as two

// What the signal handlers read.
termios gCooked{}, gRawMode{};
volatile sig_atomic_t gHaveCooked = 0, gRaw = 0, gColored = 0, gSpeaker = 0;
volatile sig_atomic_t gResized = 0, gResumed = 0;  // not yet reported by HostScreenChange
bool gOutTerminal = false;
bool gHandlersInstalled = false;

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;  // a closed pipe or a lost terminal: the rest is lost
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteAll(int fd, std::string_view text) { WriteAll(fd, text.data(), text.size()); }

}  // namespace

std::string& HostOut() { return gOut; }

void HostFlush() {
  if (gOut.empty()) return;
  WriteAll(kOut, gOut);
  gOut.clear();
}

// --- the terminal device ---------------------------------------------------

namespace {

// The signal handlers put colours back only where some were sent.
void TrackColor() { gColored = gTerm.attribute != kPlainAttribute; }

}  // namespace

void TermPut(int column, int row, std::uint8_t character, std::uint8_t attribute) {
  VtPut(gTerm, gOut, column, row, character, attribute);
  TrackColor();
}

void TermPutHost(int column, int row, const HostChar& character, std::uint8_t attribute) {
  VtPutHost(gTerm, gOut, column, row, character, attribute);
  TrackColor();
}

void TermLineDown(int fromRow, bool scrolls, std::uint8_t attribute) {
  VtLineDown(gTerm, gOut, fromRow, scrolls, attribute);
  TrackColor();
}

void TermClearToEol(int column, int row, std::uint8_t attribute) {
  VtClearToEol(gTerm, gOut, column, row, attribute);
  TrackColor();
}

void TermCursor(int column, int row) { VtMove(gTerm, gOut, column, row); }

// --- raw mode and the exit paths -------------------------------------------

namespace {

void EnterRaw() {
  if (!gHaveCooked || gRaw) return;
  if (tcsetattr(kIn, TCSANOW, &gRawMode) == 0) gRaw = 1;
}

void LeaveRaw() {
  if (!gRaw) return;
  tcsetattr(kIn, TCSANOW, &gCooked);
  gRaw = 0;
}

void SpeakerFrequency(unsigned frequency) {
#ifdef __linux__
  if (!gSpeaker) return;
  // The PC timer's clock divided by the frequency; 0 silences the speaker.
  unsigned long divisor = frequency == 0 ? 0 : 1193180UL / frequency;
  if (divisor > 0xFFFF) divisor = 0xFFFF;
  ioctl(kOut, KIOCSOUND, divisor);
#else
  (void)frequency;
#endif
}

// Async-signal-safe: the terminal as the process found it, the run's state
// flags left alone so that a continued process can take it back.
void RestoreForSignal() {
  if (gColored) WriteAll(kOut, "\x1b[0m");
  if (gRaw) tcsetattr(kIn, TCSANOW, &gCooked);
  SpeakerFrequency(0);
}

// onlyIfNotIgnored: a signal ignored as nohup or a script asked stays
// ignored. The handler is set and the old action read in one call, and an
// ignored signal's SIG_IGN put back at once, so the caller blocks every
// signal meanwhile: one that comes then waits, and an ignored one is
// dropped when SIG_IGN is back.
void SetHandler(int signal, void (*handler)(int), bool onlyIfNotIgnored) {
  struct sigaction action {
  }, old{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal, &action, &old) != 0) return;
  if (onlyIfNotIgnored && old.sa_handler == SIG_IGN) sigaction(signal, &old, nullptr);
}

void Unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void OnEndingSignal(int signal) { EndInterrupted(signal); }

// The signals whose default action ends the process (SIGPIPE aside, which
// the console ignores, and SIGKILL, which nothing can catch).
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef __linux__
    SIGIO,  // elsewhere ignored by default
#endif
};

extern "C" void OnStopSignal(int) {
  int savedErrno = errno;
  RestoreForSignal();
  SetHandler(SIGTSTP, SIG_DFL, false);
  Unblock(SIGTSTP);
  raise(SIGTSTP);  // stops here until the shell continues the process
  SetHandler(SIGTSTP, OnStopSignal, false);
  errno = savedErrno;
}

extern "C" void OnResize(int) { gResized = 1; }

extern "C" void OnContinueSignal(int) {
  int savedErrno = errno;
  gResumed = 1;
  if (gRaw) tcsetattr(kIn, TCSANOW, &gRawMode);
  if (gColored) {
    Sgr sgr = SgrChange(kPlainAttribute, gTerm.attribute, kPlainAttribute);
    WriteAll(kOut, sgr.text, static_cast<std::size_t>(sgr.length));
  }
  errno = savedErrno;
}

extern "C" void StopAtExit() { platform::ConStop(); }

void InstallHandlers() {
  if (gHandlersInstalled) return;
  gHandlersInstalled = true;
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  // Every signal that would end the process and can be caught ends the run
  // as SIGTERM does, with its files put right; a file grown beyond the
  // process's limit is a failed write instead (EFBIG), not an ending.
  for (int s : kEndingSignals) SetHandler(s, OnEndingSignal, true);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) SetHandler(s, OnEndingSignal, true);
#endif
  SetHandler(SIGTSTP, OnStopSignal, true);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  SetHandler(SIGCONT, OnContinueSignal, false);
  SetHandler(SIGWINCH, OnResize, false);
  // A console pipe closed early (kromt ... | head) loses console text, not
  // the run: the files are finished either way.
  signal(SIGPIPE, SIG_IGN);
  std::atexit(StopAtExit);
}

// Raw for key reading: no line editing, no echo, Enter as CR (13) as the
// PC gave it; output processing and the interrupt keys stay as they are.
void PrepareRawMode() {
  gHaveCooked = tcgetattr(kIn, &gCooked) == 0;
  if (!gHaveCooked) return;
  gRawMode = gCooked;
  gRawMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  gRawMode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  gRawMode.c_cc[VMIN] = 1;
  gRawMode.c_cc[VTIME] = 0;
}

}  // namespace

void HostRestoreForInterrupt() { RestoreForSignal(); }

void HostEndLogLine() { WriteAll(kOut, "\n", 1); }
bool HostErrorIsTerminal() { return isatty(2) == 1; }
void HostWriteError(const char* text, std::size_t size) { WriteAll(2, text, size); }

void HostExitInterrupted(int signal) {
  SetHandler(signal, SIG_DFL, false);
  Unblock(signal);
  raise(signal);  // ends the process as the signal would have: status 128 + signal
  _exit(kExitSignalBase + signal);
}

// --- questions from a log ---------------------------------------------------

namespace {

bool SameDevice(int a, int b) {
  struct stat one {
  }, other{};
  return fstat(a, &one) == 0 && fstat(b, &other) == 0 && one.st_rdev == other.st_rdev;
}

// Standard error when it is the terminal the keys come from, else the
// controlling terminal.
int AskFd() {
  if (gAskFd != -2) return gAskFd;
  if (isatty(2) == 1 && SameDevice(2, kIn)) {
    gAskFd = 2;
  } else {
    gAskFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  return gAskFd;
}

}  // namespace

void HostAsk(std::string_view text) {
  int fd = AskFd();
  if (fd < 0) return;
  std::string shown;
  AppendShown(shown, text, gUtf8Input);
  for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2)) {
    shown.insert(at, 1, '\r');
  }
  WriteAll(fd, shown);
}

// --- keyboard --------------------------------------------------------------

namespace {

// Reads what standard input has within timeoutMillis (-1: waits).
void ReadAvailable(int timeoutMillis) {
  pollfd p{kIn, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMillis);
  if (ready < 0 && errno == EINTR) return;
  if (ready <= 0) return;
  char buffer[256];
  ssize_t n = read(kIn, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    gInputEnded = true;
    return;
  }
  if (gInTerminal) {
    gBytes.append(buffer, static_cast<std::size_t>(n));
  } else {
    for (ssize_t i = 0; i < n; ++i) gKeys.push_back(static_cast<unsigned char>(buffer[i]));
  }
}

void Decode(bool final) {
  while (!gBytes.empty()) {
    KeyDecode d = DecodeKey(gBytes, gUtf8Input, final);
    if (d.length == 0) return;
    for (int i = 0; i < d.count; ++i) gKeys.push_back(d.keys[i]);
    gBytes.erase(0, static_cast<std::size_t>(d.length));
  }
}

// One round of reading and decoding; a sequence cut short gets a moment to
// arrive whole before its ESC counts as a key.
void Gather(int timeoutMillis) {
  ReadAvailable(timeoutMillis);
  Decode(false);
  if (!gBytes.empty()) {
    ReadAvailable(kEscapeMillis);
    Decode(true);
  }
}

std::int64_t MonotonicMillis(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Also while a key is awaited: the terminal stays as raw as it was, and
// keys typed around the report stay for the keyboard.
bool ReadCursorPosition(int& column, int& row) {
  const bool wasRaw = gRaw;
  EnterRaw();
  if (!gRaw) return false;
  WriteAll(kOut, "\x1b[6n");
  std::int64_t deadline = MonotonicMillis(CLOCK_MONOTONIC) + kReportMillis;
  bool found = false;
  for (;;) {
    std::int64_t left = deadline - MonotonicMillis(CLOCK_MONOTONIC);
    if (left <= 0 || gInputEnded) break;
    ReadAvailable(static_cast<int>(left));
    if ((found = TakeCursorReport(gBytes, column, row))) break;
  }
  if (!wasRaw) LeaveRaw();
  return found;
}

Size WindowSize() {
  winsize window{};
  if (gOutTerminal) ioctl(kOut, TIOCGWINSZ, &window);
  return ChooseSize(window.ws_col, window.ws_row, std::getenv("COLUMNS"), std::getenv("LINES"));
}

}  // namespace

Change HostScreenChange() {
  Change change;
  change.resized = gResized != 0;
  change.resumed = gResumed != 0;
  if (!change.resized && !change.resumed) return change;
  gResized = 0;
  gResumed = 0;
  const Size size = WindowSize();
  HostFlush();
  // Where the terminal put the cursor: it may have moved the text to fit
  // the new width, and the shell has written below the program's text.
  int column = gTerm.column, row = gTerm.row;
  if (gKind == ConsoleKind::Terminal && gInTerminal) ReadCursorPosition(column, row);
  gTerm.column = std::clamp(column, 1, size.columns);
  gTerm.row = std::clamp(row, 1, size.rows);
  return {change.resized, change.resumed, size.columns, size.rows, gTerm.column, gTerm.row};
}

bool HostPlace(int columns, int rows, int& column, int& row) {
  if (gKind != ConsoleKind::Terminal || !gInTerminal) return false;
  HostFlush();
  if (!ReadCursorPosition(column, row)) return false;
  gTerm.column = column = std::clamp(column, 1, columns);
  gTerm.row = row = std::clamp(row, 1, rows);
  return true;
}

// No echo while muted; what was typed meanwhile, read or not, goes.
void HostMuteKeys(bool muted) {
  if (!gInTerminal) return;
  if (muted) {
    EnterRaw();
    return;
  }
  tcflush(kIn, TCIFLUSH);
  gBytes.clear();
  gKeys.clear();
  LeaveRaw();
}

bool HostKeyWaiting() {
  if (gKeys.empty() && !gInputEnded) {
    if (gInTerminal) EnterRaw();  // stays raw until a key has been read
    Gather(0);
  }
  return !gKeys.empty() || gInputEnded;
}

int HostReadKey() {
  while (gKeys.empty()) {
    if (gInputEnded) return kEndOfInput;
    if (gInTerminal) EnterRaw();
    Gather(-1);
  }
  int key = gKeys.front();
  gKeys.pop_front();
  if (gKeys.empty() && gBytes.empty()) LeaveRaw();
  return key;
}

// --- start and stop, speaker, clocks ---------------------------------------

Start StartHost() {
  bool outTerminal = isatty(kOut) == 1;
  gOutTerminal = outTerminal;
  gInTerminal = isatty(kIn) == 1;
  const char* term = std::getenv("TERM");
  gKind = outTerminal && !(term != nullptr && std::strcmp(term, "dumb") == 0)
              ? ConsoleKind::Terminal
              : ConsoleKind::Plain;
  Size size = WindowSize();
  bool utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  gUtf8Input = utf8;
  gTerm = {1, size.rows, kPlainAttribute, gKind == ConsoleKind::Plain || utf8};
  gInputEnded = false;
  gResized = 0;
  gResumed = 0;
  if (gAskFd > 2) close(gAskFd);
  gAskFd = -2;
  gBytes.clear();
  gKeys.clear();
  gHaveCooked = 0;
  if (gInTerminal) PrepareRawMode();
  InstallHandlers();

#ifdef __linux__
  int mode = 0;
  gSpeaker = gKind == ConsoleKind::Terminal && ioctl(kOut, KDGETMODE, &mode) == 0;
#endif
  // Where the cursor stands is asked only when it is needed (HostPlace).
  const bool canAsk = gKind == ConsoleKind::Terminal && gInTerminal;
  return {gKind,
          size.columns,
          size.rows,
          gTerm.column,
          gTerm.row,
          kPlainAttribute,
          gKind == ConsoleKind::Plain && gInTerminal && !outTerminal,
          canAsk};
}

void StopHost() {
  HostFlush();
  if (gKind == ConsoleKind::Terminal) {
    WriteAll(kOut, "\x1b[0m");
    gTerm.attribute = kPlainAttribute;
    gColored = 0;
  }
  LeaveRaw();
  SpeakerFrequency(0);
}

void HostTone(unsigned frequency) { SpeakerFrequency(frequency); }

void HostSleep(unsigned milliseconds) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::int64_t HostCoarseMillis() {
#ifdef CLOCK_MONOTONIC_COARSE
  return MonotonicMillis(CLOCK_MONOTONIC_COARSE);
#else
  return MonotonicMillis(CLOCK_MONOTONIC);
#endif
}

}  // namespace platform::host
