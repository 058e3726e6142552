// The console's host half on Windows: the Win32 console, whose model is the
// PC's own (a screen of cells, attribute bytes, keys with scan codes), the
// speaker through Beep, and the control handler that puts the console back
// when Ctrl-C, Ctrl-Break or closing the window ends the process.
//
// Keeping the console in step with the model: text goes out in runs of one
// attribute, each put at its cell by position; the model wraps by itself.
// Between two writes the console keeps the user's attribute and modes, so
// that a process ended from outside (taskkill /F) leaves little to put back:
// a run is written in its attribute, with the console's own wrap off only
// when it reaches a row's last cell (where the console would wrap or
// scroll), and both go back at once. Model row 1
// is the top row of the console's window; a scroll at the bottom row writes
// a line feed there, and the window's position is read back after it. When
// standard output is a file or a pipe, the plain log goes to it as bytes,
// and no console call is ever made on it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/console_host.h"
#include "platform/dos_host.h"

namespace platform::host {

namespace {

constexpr int kInterruptedExit = static_cast<int>(0xC000013AL);  // as Ctrl-C ends a program

HANDLE gOutHandle = INVALID_HANDLE_VALUE, gInHandle = INVALID_HANDLE_VALUE;
ConsoleKind gKind = ConsoleKind::Plain;
std::string gOut;  // the plain log, not yet written

// The console device.
struct TextRun {  // cells of one attribute, side by side on one row
  std::wstring text;
  int column = 0, row = 0;
  std::uint8_t attribute = 0;
};
TextRun gRun;
SHORT gTop = 0;  // the console buffer's row of model row 1
int gColumns = 80, gRows = 25;
int gCursorColumn = 1, gCursorRow = 1;
bool gCursorMoved = false;

// What the control handler puts back; set once at start.
WORD gStartAttribute = kPlainAttribute;
DWORD gOutMode = 0;
DWORD gDrawMode = 0;  // the user's, with line feeds processed
volatile LONG gConsoleTaken = 0;

// Keyboard.
bool gInConsole = false, gInputEnded = false;
std::deque<int> gKeys;

unsigned gTone = 0;

COORD At(int column, int row) {
  return COORD{static_cast<SHORT>(column - 1), static_cast<SHORT>(gTop + row - 1)};
}

void WriteBytes(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!WriteFile(h, data, chunk, &n, nullptr) || n == 0) return;  // the rest is lost
    data += n;
    size -= n;
  }
}

void FlushRun() {
  if (gRun.text.empty()) return;
  bool lastCell = gRun.column + static_cast<int>(gRun.text.size()) > gColumns;
  if (lastCell) SetConsoleMode(gOutHandle, gDrawMode & ~ENABLE_WRAP_AT_EOL_OUTPUT);
  SetConsoleCursorPosition(gOutHandle, At(gRun.column, gRun.row));
  SetConsoleTextAttribute(gOutHandle, gRun.attribute);
  DWORD written = 0;
  WriteConsoleW(gOutHandle, gRun.text.data(), static_cast<DWORD>(gRun.text.size()), &written,
                nullptr);
  SetConsoleTextAttribute(gOutHandle, gStartAttribute);
  if (lastCell) SetConsoleMode(gOutHandle, gDrawMode);
  gRun.text.clear();
}

// Cells from column to the row's end, blank in attribute.
void Blank(int column, int row, std::uint8_t attribute) {
  DWORD count = static_cast<DWORD>(gColumns - column + 1), done = 0;
  FillConsoleOutputCharacterW(gOutHandle, L' ', count, At(column, row), &done);
  FillConsoleOutputAttribute(gOutHandle, attribute, count, At(column, row), &done);
}

}  // namespace

std::string& HostOut() { return gOut; }

void HostFlush() {
  RunStep step;
  if (gKind == ConsoleKind::Terminal) {
    FlushRun();
    if (gCursorMoved) SetConsoleCursorPosition(gOutHandle, At(gCursorColumn, gCursorRow));
    gCursorMoved = false;
    return;
  }
  if (gOut.empty()) return;
  WriteBytes(gOutHandle, gOut.data(), gOut.size());
  gOut.clear();
}

// --- the console device ----------------------------------------------------

void TermPut(int column, int row, std::uint8_t character, std::uint8_t attribute) {
  RunStep step;
  bool follows = !gRun.text.empty() && row == gRun.row && attribute == gRun.attribute &&
                 column == gRun.column + static_cast<int>(gRun.text.size());
  if (!follows) {
    FlushRun();
    gRun.column = column;
    gRun.row = row;
    gRun.attribute = attribute;
  }
  gRun.text += static_cast<wchar_t>(Cp437Unicode(character));
}

// The console window is written in its own code page's cells: a character
// of another script shows as "?" there, as before.
void TermPutHost(int column, int row, const HostChar& character, std::uint8_t attribute) {
  for (int i = 0; i < character.columns; ++i) TermPut(column + i, row, '?', attribute);
}

void TermLineDown(int fromRow, bool scrolls, std::uint8_t attribute) {
  RunStep step;
  if (!scrolls) return;  // the next text is put by position anyway
  FlushRun();
  SetConsoleCursorPosition(gOutHandle, At(1, fromRow));
  SetConsoleTextAttribute(gOutHandle, attribute);
  DWORD written = 0;
  WriteConsoleW(gOutHandle, L"\n", 1, &written, nullptr);
  SetConsoleTextAttribute(gOutHandle, gStartAttribute);
  // The console scrolled its buffer, or its window down the buffer: where
  // the cursor now stands is the bottom row.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(gOutHandle, &info)) {
    gTop = static_cast<SHORT>(info.dwCursorPosition.Y - (gRows - 1));
  }
  Blank(1, fromRow, attribute);  // a row from the buffer's reserve may hold other colours
}

void TermClearToEol(int column, int row, std::uint8_t attribute) {
  RunStep step;
  FlushRun();
  Blank(column, row, attribute);
}

void TermCursor(int column, int row) {
  gCursorColumn = column;
  gCursorRow = row;
  gCursorMoved = true;
}

// --- questions from a log ---------------------------------------------------

namespace {

HANDLE gAskHandle = INVALID_HANDLE_VALUE;
bool gAskChosen = false;

// Standard error when it is a console, else the console itself.
HANDLE AskHandle() {
  if (gAskChosen) return gAskHandle;
  gAskChosen = true;
  DWORD mode = 0;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  gAskHandle = GetConsoleMode(error, &mode)
                   ? error
                   : CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  return gAskHandle;
}

}  // namespace

void HostAsk(std::string_view text) {
  RunStep step;
  HANDLE h = AskHandle();
  if (h == INVALID_HANDLE_VALUE) return;
  std::wstring shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const HostChar host = c == kHostChar ? TakeHostChar(text.substr(i + 1)) : HostChar{};
    if (!host.utf8.empty()) {
      shown.append(static_cast<std::size_t>(host.columns), L'?');
      i += host.utf8.size();
    } else if (c == '\n') {
      shown += L"\r\n";
    } else {
      shown += static_cast<wchar_t>(Cp437Unicode(static_cast<std::uint8_t>(c)));
    }
  }
  DWORD written = 0;
  WriteConsoleW(h, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
}

// --- a console window of another size ----------------------------------------

namespace {

constexpr ULONGLONG kSizeCheckMillis = 100;  // a key wait polls far more often
ULONGLONG gSizeCheckedAt = 0;

}  // namespace

// A Windows program is never stopped and continued; the window can change
// size, and the model takes its new size and the cursor where it now is.
// The console's own cursor is read at start: nothing is left to ask.
bool HostPlace(int, int, int&, int&) { return false; }

Change HostScreenChange() {
  RunStep step;
  Change change;
  if (gKind != ConsoleKind::Terminal) return change;
  ULONGLONG now = GetTickCount64();
  if (now - gSizeCheckedAt < kSizeCheckMillis) return change;
  gSizeCheckedAt = now;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(gOutHandle, &info)) return change;
  int columns = std::max(info.srWindow.Right - info.srWindow.Left + 1, 1);
  int rows = std::max(info.srWindow.Bottom - info.srWindow.Top + 1, 1);
  if (columns == gColumns && rows == gRows) return change;
  FlushRun();
  gColumns = columns;
  gRows = rows;
  gTop = info.srWindow.Top;
  gCursorColumn = std::clamp(info.dwCursorPosition.X - info.srWindow.Left + 1, 1, columns);
  gCursorRow = std::clamp(info.dwCursorPosition.Y - info.srWindow.Top + 1, 1, rows);
  return {true, false, columns, rows, gCursorColumn, gCursorRow};
}

// --- the control handler ---------------------------------------------------

namespace {

void RestoreConsole() {
  if (!gConsoleTaken) return;
  SetConsoleTextAttribute(gOutHandle, gStartAttribute);
  SetConsoleMode(gOutHandle, gOutMode);
}

// Runs on a thread of its own; ExitProcess ends the run's thread too.
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The run's thread stands still first: nothing draws or opens, closes
      // or renames a file beside what follows.
      StopRunThread();
      RemoveUnguardedOutput();
      EndInterrupted(static_cast<int>(event));
    default:
      return FALSE;
  }
}

extern "C" void StopAtExit() { platform::ConStop(); }

}  // namespace

void HostRestoreForInterrupt() { RestoreConsole(); }

void HostEndLogLine() { WriteBytes(gOutHandle, "\n", 1); }

bool HostErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void HostWriteError(const char* text, std::size_t size) {
  WriteBytes(GetStdHandle(STD_ERROR_HANDLE), text, size);
}

// Every event ends the program as Windows ends it on Ctrl-C.
void HostExitInterrupted(int) { ExitProcess(static_cast<UINT>(kInterruptedExit)); }

// --- keyboard --------------------------------------------------------------

namespace {

void TakeEvents(const INPUT_RECORD* records, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    KeyDecode d = DecodeKeyEvent({key.bKeyDown != 0, key.wVirtualKeyCode, key.wVirtualScanCode,
                                  static_cast<char16_t>(key.uChar.UnicodeChar)});
    // A held key repeats as the PC's did.
    for (WORD r = 0; r < std::max<WORD>(key.wRepeatCount, 1); ++r) {
      for (int k = 0; k < d.count; ++k) gKeys.push_back(d.keys[k]);
    }
  }
}

// Reads the console's waiting events, without blocking. The wait comes
// first: wine reads the terminal only for a wait or a read, never for a
// count of events.
void GatherConsole() {
  WaitForSingleObject(gInHandle, 0);
  DWORD waiting = 0;
  while (GetNumberOfConsoleInputEvents(gInHandle, &waiting) && waiting > 0) {
    INPUT_RECORD records[64];
    DWORD read = 0;
    if (!ReadConsoleInputW(gInHandle, records, 64, &read) || read == 0) return;
    TakeEvents(records, read);
  }
}

// Redirected input: its bytes are the keys. A pipe is read only as far as
// it holds bytes, so that polling never blocks.
void GatherBytes(bool block) {
  if (!block && GetFileType(gInHandle) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (PeekNamedPipe(gInHandle, nullptr, 0, nullptr, &available, nullptr)) {
      if (available == 0) return;
    } else if (GetLastError() == ERROR_BROKEN_PIPE) {
      gInputEnded = true;
      return;
    }  // else a pipe that cannot be peeked at (wine's view of a POSIX pipe): read it
  }
  char buffer[256];
  DWORD n = 0;
  if (!ReadFile(gInHandle, buffer, sizeof buffer, &n, nullptr) || n == 0) {
    gInputEnded = true;
    return;
  }
  for (DWORD i = 0; i < n; ++i) gKeys.push_back(static_cast<unsigned char>(buffer[i]));
}

}  // namespace

bool HostKeyWaiting() {
  if (gKeys.empty() && !gInputEnded) {
    if (gInConsole) {
      GatherConsole();
    } else {
      GatherBytes(false);
    }
  }
  return !gKeys.empty() || gInputEnded;
}

// The console shows no key a program does not read; what was typed
// meanwhile would reach the shell after the program: it goes.
void HostMuteKeys(bool muted) {
  if (muted || !gInConsole) return;
  FlushConsoleInputBuffer(gInHandle);
  gKeys.clear();
}

int HostReadKey() {
  while (gKeys.empty()) {
    if (gInputEnded) return kEndOfInput;
    if (gInConsole) {
      WaitForSingleObject(gInHandle, INFINITE);
      GatherConsole();
    } else {
      GatherBytes(true);
    }
  }
  int key = gKeys.front();
  gKeys.pop_front();
  return key;
}

// --- start and stop, speaker, clocks ---------------------------------------

Start StartHost() {
  gOutHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  gInHandle = GetStdHandle(STD_INPUT_HANDLE);
  // The C runtime's streams, should anything use them, pass bytes as they are.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD inMode = 0;
  gInConsole = GetConsoleMode(gInHandle, &inMode) != 0;
  gInputEnded = false;
  gKeys.clear();
  gRun = {};
  gOut.clear();
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool console = GetConsoleMode(gOutHandle, &gOutMode) != 0 &&
                 GetConsoleScreenBufferInfo(gOutHandle, &info) != 0;
  SetConsoleCtrlHandler(OnControl, TRUE);
  static bool atExit = false;
  if (!atExit) atExit = std::atexit(StopAtExit) == 0;
  if (!console) {
    gKind = ConsoleKind::Plain;
    gColumns = 80;
    gRows = 25;
    return {gKind, gColumns, gRows, 1, gRows, kPlainAttribute, gInConsole};
  }
  gKind = ConsoleKind::Terminal;
  gStartAttribute = info.wAttributes;
  gColumns = std::max(info.srWindow.Right - info.srWindow.Left + 1, 1);
  gRows = std::max(info.srWindow.Bottom - info.srWindow.Top + 1, 1);
  gTop = info.srWindow.Top;
  int column = std::clamp(info.dwCursorPosition.X - info.srWindow.Left + 1, 1, gColumns);
  int row = std::clamp(info.dwCursorPosition.Y - info.srWindow.Top + 1, 1, gRows);
  gCursorColumn = column;
  gCursorRow = row;
  gCursorMoved = false;
  gDrawMode = gOutMode | ENABLE_PROCESSED_OUTPUT;  // line feeds move down, as the model's do
  SetConsoleMode(gOutHandle, gDrawMode);
  gConsoleTaken = 1;
  return {gKind, gColumns, gRows, column, row, static_cast<std::uint8_t>(gStartAttribute & 0xFF),
          false};
}

void StopHost() {
  RunStep step;
  HostFlush();
  RestoreConsole();
  gConsoleTaken = 0;
  HostTone(0);
}

void HostTone(unsigned frequency) { gTone = frequency; }

// Beep sounds for a length, where it sounds at all (under wine it returns at
// once): the tone in force sounds for the pause, and the pause is kept.
void HostSleep(unsigned milliseconds) {
  ULONGLONG start = GetTickCount64();
  constexpr unsigned kLowestTone = 37, kHighestTone = 32767;  // what Beep takes
  if (gTone >= kLowestTone && gTone <= kHighestTone) Beep(gTone, milliseconds);
  ULONGLONG spent = GetTickCount64() - start;
  if (spent < milliseconds) Sleep(static_cast<DWORD>(milliseconds - spent));
}

std::int64_t HostCoarseMillis() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace platform::host
