// The console's model of the screen: the cursor, the current and start
// attributes and the size, which answer every query; each write is handed
// to the device the console runs on (the memory grid, the plain log or the
// host's terminal) for the one step it takes.
#include "platform/console.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "platform/console_host.h"

namespace platform {

// --- the model -------------------------------------------------------------

namespace {

// A log has no right edge: a line holds its whole message, however long.
constexpr int kLogColumns = 1 << 24;

struct Model {
  ConsoleKind kind = ConsoleKind::Plain;
  int columns = 80, rows = 25, column = 1, row = 25;
  std::uint8_t attribute = kPlainAttribute, start = kPlainAttribute;
  bool hostStarted = false;
  bool colored = true;       // false: the terminal is shown every cell in the start attribute
  bool askTerminal = false;  // a log, with keys from a terminal
  bool placed = true;        // false: where the cursor stands is still to be asked
};

Model gCon;
host::Plain gPlain;
// What the output holds once flushed, for the handler of an ending signal:
// a log writes a line's end only when the next line begins.
volatile std::sig_atomic_t gLogLineOpen = 0;

bool IsMemory() { return gCon.kind == ConsoleKind::Memory; }

// The attribute the terminal is sent: without colours the start attribute,
// which stands for the terminal's own colours, so no colour and no blink.
std::uint8_t Shown() { return gCon.colored ? gCon.attribute : gCon.start; }

// One row down; from the bottom row the screen scrolls instead.
void LineDown() {
  bool scrolls = gCon.row == gCon.rows;
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      if (scrolls) host::MemScrollUp(gCon.attribute);
      break;
    case ConsoleKind::Plain:
      host::PlainLineDown(gPlain, scrolls);
      break;
    case ConsoleKind::Terminal:
      host::TermLineDown(gCon.row, scrolls, Shown());
      break;
  }
  if (!scrolls) ++gCon.row;
}

// A character at the cursor; the cursor moves on at once, to the next row
// after the last column, as the PC's did.
void PutCell(std::uint8_t character) {
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      host::MemPut(gCon.column, gCon.row, {character, gCon.attribute});
      break;
    case ConsoleKind::Plain:
      host::PlainPut(gPlain, host::HostOut(), gCon.column, gCon.row, character);
      break;
    case ConsoleKind::Terminal:
      host::TermPut(gCon.column, gCon.row, character, Shown());
      break;
  }
  if (++gCon.column > gCon.columns) {
    gCon.column = 1;
    LineDown();
  }
}

// A host character takes its columns on one row: where they do not fit,
// it goes to the next row first, as a terminal puts it.
void PutHostChar(const host::HostChar& character) {
  if (gCon.column > 1 && gCon.column + character.columns - 1 > gCon.columns) {
    gCon.column = 1;
    LineDown();
  }
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      for (int i = 0; i < character.columns && gCon.column + i <= gCon.columns; ++i) {
        host::MemPut(gCon.column + i, gCon.row, {'?', gCon.attribute});
      }
      break;
    case ConsoleKind::Plain: {
      std::string cell(1, host::kHostChar);
      cell += character.utf8;
      host::PlainPutHost(gPlain, host::HostOut(), gCon.column, gCon.row, cell, character.columns);
      break;
    }
    case ConsoleKind::Terminal:
      host::TermPutHost(gCon.column, gCon.row, character, Shown());
      break;
  }
  gCon.column += character.columns;
  if (gCon.column > gCon.columns) {
    gCon.column = 1;
    LineDown();
  }
}

void WriteBytes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == host::kHostChar) {
      const host::HostChar character = host::TakeHostChar(text.substr(i + 1));
      if (!character.utf8.empty()) {
        PutHostChar(character);
        i += character.utf8.size();
        continue;
      }
    }
    if (c == '\r') {
      gCon.column = 1;
    } else if (c == '\n') {
      LineDown();
    } else {
      PutCell(static_cast<std::uint8_t>(c));
    }
  }
}

// Puts what the calls so far have written on the device.
void Flush() {
  if (IsMemory()) return;
  if (gCon.kind == ConsoleKind::Terminal) host::TermCursor(gCon.column, gCon.row);
  host::HostFlush();
  gLogLineOpen = gCon.kind == ConsoleKind::Plain && gPlain.written > 0;
  if (!gPlain.ask.empty()) {
    host::HostAsk(gPlain.ask);
    gPlain.ask.clear();
  }
}

// Where the cursor stands is asked of a terminal only once a caller needs
// its row: the relative moves that writing sends keep the picture whole
// wherever the cursor really started, so a run that only writes lines
// never waits for the terminal's answer. The answer tells where the cursor
// stands after everything written so far; a terminal that gave none is not
// asked again.
void Place() {
  if (gCon.placed) return;
  gCon.placed = true;
  Flush();
  int column = gCon.column, row = gCon.row;
  if (host::HostPlace(gCon.columns, gCon.rows, column, row)) {
    gCon.column = column;
    gCon.row = row;
  }
}

// A log cannot ask the user for a key: the line that asks is shown where
// the user types, as rm -i shows its question.
void FlushForKey() {
  if (gCon.askTerminal) host::PlainAsk(gPlain, gCon.row);
  Flush();
}

}  // namespace

bool ColorWanted() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor == nullptr || *noColor == '\0';
}

namespace host {

bool LogLineOpen() { return gLogLineOpen != 0; }

}  // namespace host

// --- starting and stopping -------------------------------------------------

void ConStart() {
  if (gCon.hostStarted) ConStop();
  host::Start s = host::StartHost();
  const int columns = s.kind == ConsoleKind::Plain ? kLogColumns : s.columns;
  gCon = {s.kind,      columns, s.rows,        s.column,      s.row,        s.attribute,
          s.attribute, true,    ColorWanted(), s.askTerminal, !s.placeLater};
  gPlain = {};
  gPlain.row = s.row;
  host::CounterReset();
}

void ConStartMemory(int columns, int rows, int column, int row, std::uint8_t startAttribute) {
  if (gCon.hostStarted) ConStop();
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  auto start = static_cast<std::uint8_t>(startAttribute & 0x7F);
  gCon = {ConsoleKind::Memory,      columns, rows,  std::clamp(column, 1, columns),
          std::clamp(row, 1, rows), start,   start, false};
  host::MemStart(columns, rows, start);
  host::CounterReset();
}

void ConStop() {
  if (!gCon.hostStarted) return;
  if (gCon.kind == ConsoleKind::Plain) {
    host::PlainFinish(gPlain, host::HostOut(), gCon.row);
  }
  Flush();
  host::StopHost();
  gCon.hostStarted = false;
}

ConsoleKind ConKind() { return gCon.kind; }

// --- writing ---------------------------------------------------------------

void ConWrite(std::string_view text) {
  WriteBytes(text);
  Flush();
}

void ConNewLine() { ConWrite("\r\n"); }

void ConSetColor(int color) {
  auto number = static_cast<std::uint8_t>(color & 0xFF);
  auto background = static_cast<std::uint8_t>(gCon.attribute & 0x70);
  auto blink = static_cast<std::uint8_t>(number > 15 ? 0x80 : 0x00);
  gCon.attribute = static_cast<std::uint8_t>(blink | background | (number & 0x0F));
}

std::uint8_t ConAttribute() { return gCon.attribute; }
void ConAttribute(std::uint8_t attribute) { gCon.attribute = attribute; }
void ConNormalColor() { gCon.attribute = gCon.start; }
std::uint8_t ConStartAttribute() { return gCon.start; }

void ConGoto(int column, int row) {
  Place();
  if (column < 1 || column > gCon.columns || row < 1 || row > gCon.rows) return;
  if (gCon.kind == ConsoleKind::Plain) host::PlainGoto(gPlain, gCon.row, row);
  gCon.column = column;
  gCon.row = row;
}

int ConColumn() { return gCon.column; }
int ConRow() {
  Place();
  return gCon.row;
}
int ConScreenColumns() { return gCon.columns; }
int ConScreenRows() { return gCon.rows; }

void ConClearToEol() {
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      host::MemClearToEol(gCon.column, gCon.row, gCon.attribute);
      break;
    case ConsoleKind::Plain:
      host::PlainClear(gPlain, gCon.column, gCon.row);
      break;
    case ConsoleKind::Terminal:
      host::TermClearToEol(gCon.column, gCon.row, Shown());
      break;
  }
  Flush();
}

// --- keys, speaker, pauses -------------------------------------------------

bool ConKeyWaiting() {
  if (IsMemory()) return host::MemKeyWaiting();
  FlushForKey();
  return host::HostKeyWaiting();
}

int ConReadKey() {
  if (IsMemory()) return host::MemReadKey();
  FlushForKey();
  return host::HostReadKey();
}

void ConMuteKeys(bool muted) {
  if (IsMemory()) {
    if (!muted) host::MemDropKeys();
    return;
  }
  Flush();
  host::HostMuteKeys(muted);
}

namespace {

ScreenChange MemScreenChange() {
  host::MemChange change = host::MemTakeChange(gCon.row, gCon.start);
  if (change.kind == ScreenChange::Resized) {
    gCon.columns = change.columns;
    gCon.rows = change.rows;
    gCon.row -= change.shift;
    gCon.column = std::min(gCon.column, change.columns);
  } else if (change.kind == ScreenChange::Resumed) {
    const std::uint8_t held = gCon.attribute;
    gCon.attribute = gCon.start;
    WriteBytes(change.shell);
    gCon.attribute = held;
  }
  return change.kind;
}

}  // namespace

ScreenChange ConScreenChanged() {
  if (IsMemory()) return MemScreenChange();
  const host::Change change = host::HostScreenChange();
  if (!change.resized && !change.resumed) return ScreenChange::None;
  if (gCon.kind == ConsoleKind::Plain) {
    // A log has no size; a question shown on the terminal is shown again
    // below what the shell wrote there.
    if (change.resumed && gPlain.asked) {
      gPlain.ask += gPlain.line;
      Flush();
    }
    return ScreenChange::None;
  }
  gCon.placed = true;  // the host has asked the terminal again
  gCon.columns = std::max(change.columns, 1);
  gCon.rows = std::max(change.rows, 1);
  gCon.column = std::clamp(change.column, 1, gCon.columns);
  gCon.row = std::clamp(change.row, 1, gCon.rows);
  return change.resumed ? ScreenChange::Resumed : ScreenChange::Resized;
}

void ConToneOn(unsigned frequency) {
  if (IsMemory()) {
    host::MemTone(frequency);
  } else {
    host::HostTone(frequency);
  }
}

void ConToneOff() { ConToneOn(0); }

void ConPause(unsigned milliseconds) {
  if (IsMemory()) {
    host::MemPass(milliseconds);
    return;
  }
  Flush();
  if (milliseconds > 0) host::HostSleep(milliseconds);
}

}  // namespace platform
