// The memory device: a grid of cells that tests read back, with scripted
// keys, a clock that pauses and polls move on instead of time passing, the
// tones the speaker was given, and scripted changes of the screen.
#include <algorithm>

#include "platform/console.h"
#include "platform/console_host.h"

namespace platform {

namespace {

struct Grid {
  std::vector<Cell> cells;
  int columns = 0, rows = 0;
};

// A change of the screen under the program, at a time of the memory clock.
struct MemEvent {
  std::int64_t at;
  int columns, rows;  // 0: a stop and continue
  std::string shell;  // what the shell wrote meanwhile
};

struct Memory {
  Grid grid;
  std::string keys;
  std::size_t nextKey = 0;
  bool keysEnded = false;
  std::int64_t keysFrom = 0;  // the keys wait from this time on
  std::vector<Tone> tones;
  std::int64_t scrolls = 0, clock = 0, pollMillis = 1;
  std::vector<MemEvent> events;
  Grid atKey;  // the screen when the first key came
};

Memory gMem;

bool IsMemory() { return ConKind() == ConsoleKind::Memory; }

Cell& At(Grid& grid, int column, int row) {
  return grid.cells[static_cast<std::size_t>((row - 1) * grid.columns + column - 1)];
}

void KeyCame() {
  if (gMem.atKey.columns == 0) gMem.atKey = gMem.grid;
}

void Advance(std::int64_t millis) { gMem.clock = (gMem.clock + millis) % kMillisPerDay; }

Cell GridCell(const Grid& grid, int column, int row) {
  if (!IsMemory() || column < 1 || column > grid.columns || row < 1 || row > grid.rows) {
    return {0, 0};
  }
  return grid.cells[static_cast<std::size_t>((row - 1) * grid.columns + column - 1)];
}

std::string GridRowText(const Grid& grid, int row) {
  std::string text;
  if (!IsMemory() || row < 1 || row > grid.rows) return text;
  for (int c = 1; c <= grid.columns; ++c)
    text += static_cast<char>(GridCell(grid, c, row).character);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// --- what the model asks of the device -------------------------------------

namespace host {

void MemStart(int columns, int rows, std::uint8_t start) {
  gMem = {};
  gMem.grid = {std::vector<Cell>(static_cast<std::size_t>(columns * rows), Cell{' ', start}),
               columns, rows};
}

void MemPut(int column, int row, Cell cell) { At(gMem.grid, column, row) = cell; }

void MemScrollUp(std::uint8_t attribute) {
  std::vector<Cell>& cells = gMem.grid.cells;
  auto width = static_cast<std::ptrdiff_t>(gMem.grid.columns);
  std::copy(cells.begin() + width, cells.end(), cells.begin());
  std::fill(cells.end() - width, cells.end(), Cell{' ', attribute});
  ++gMem.scrolls;
}

void MemClearToEol(int column, int row, std::uint8_t attribute) {
  for (int c = column; c <= gMem.grid.columns; ++c) At(gMem.grid, c, row) = {' ', attribute};
}

bool MemKeyWaiting() {
  Advance(gMem.pollMillis);
  const bool waiting =
      gMem.clock >= gMem.keysFrom && (gMem.nextKey < gMem.keys.size() || gMem.keysEnded);
  if (waiting) KeyCame();
  return waiting;
}

// Without a pushed key the memory keyboard answers as ended input would, so
// that a test never hangs.
int MemReadKey() {
  gMem.clock = std::max(gMem.clock, gMem.keysFrom);
  KeyCame();
  if (gMem.nextKey == gMem.keys.size()) return kEndOfInput;
  return static_cast<unsigned char>(gMem.keys[gMem.nextKey++]);
}

// The keys that have come are typed while muted: they go.
void MemDropKeys() {
  if (gMem.clock >= gMem.keysFrom) gMem.nextKey = gMem.keys.size();
}

void MemTone(unsigned frequency) { gMem.tones.push_back({frequency, gMem.clock}); }
void MemPass(unsigned milliseconds) { Advance(milliseconds); }

// A terminal keeps the cursor's row on the screen when it loses rows: the
// rows above it go off the top.
MemChange MemTakeChange(int cursorRow, std::uint8_t blank) {
  if (gMem.events.empty() || gMem.events.front().at > gMem.clock) return {};
  MemEvent event = std::move(gMem.events.front());
  gMem.events.erase(gMem.events.begin());
  if (event.columns == 0) return {ScreenChange::Resumed, 0, 0, 0, std::move(event.shell)};
  Grid& old = gMem.grid;
  const int shift = std::max(cursorRow - event.rows, 0);
  Grid grid{std::vector<Cell>(static_cast<std::size_t>(event.columns * event.rows), {' ', blank}),
            event.columns, event.rows};
  for (int r = 1; r <= grid.rows && r + shift <= old.rows; ++r) {
    for (int c = 1; c <= grid.columns && c <= old.columns; ++c) {
      At(grid, c, r) = At(old, c, r + shift);
    }
  }
  gMem.grid = std::move(grid);
  gMem.scrolls += shift;
  return {ScreenChange::Resized, event.columns, event.rows, shift, {}};
}

}  // namespace host

// --- what tests ask of it --------------------------------------------------

Cell MemCell(int column, int row) { return GridCell(gMem.grid, column, row); }
std::string MemRowText(int row) { return GridRowText(gMem.grid, row); }
Cell MemCellAtKey(int column, int row) { return GridCell(gMem.atKey, column, row); }
std::string MemRowTextAtKey(int row) { return GridRowText(gMem.atKey, row); }

void MemPushKeys(std::string_view keys) { gMem.keys += keys; }
void MemKeysFrom(std::int64_t millis) { gMem.keysFrom = millis; }
void MemEndKeys() { gMem.keysEnded = true; }

void MemResizeAt(std::int64_t millis, int columns, int rows) {
  gMem.events.push_back({millis, std::max(columns, 1), std::max(rows, 1), ""});
}

void MemResumeAt(std::int64_t millis, std::string_view shell) {
  gMem.events.push_back({millis, 0, 0, std::string(shell)});
}

const std::vector<Tone>& MemTones() { return gMem.tones; }
std::int64_t MemScrolls() { return gMem.scrolls; }

void MemSetClock(std::int64_t millisSinceMidnight) {
  gMem.clock = ((millisSinceMidnight % kMillisPerDay) + kMillisPerDay) % kMillisPerDay;
}

std::int64_t MemClock() { return gMem.clock; }
void MemSetPollMillis(std::int64_t millis) { gMem.pollMillis = std::max<std::int64_t>(millis, 0); }

}  // namespace platform
