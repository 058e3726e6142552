// The host-independent half of the console: the model of the screen that
// answers every query, the memory and plain devices, code page 437, host
// names for the console and the pacing of the running counter.
#include "platform/console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "platform/console_host.h"
#include "platform/dos.h"

namespace platform {

// --- code page 437 ---------------------------------------------------------

namespace host {
namespace {

// What each byte shows on a PC screen. NUL shows nothing, so here a blank;
// the control range shows the glyphs the PC's character ROM has there.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Glyph {
  char bytes[4];
  int length;
};

constexpr Glyph EncodeGlyph(char32_t c) {
  Glyph g{};
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {  // every glyph of the table lies below 0x10000
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

constexpr std::array<Glyph, 256> MakeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (int b = 0; b < 256; ++b) glyphs[b] = EncodeGlyph(kCp437[b]);
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = MakeGlyphs();

}  // namespace

char32_t Cp437Unicode(std::uint8_t byte) { return kCp437[byte]; }

std::string_view GlyphUtf8(std::uint8_t byte) {
  return {kGlyphs[byte].bytes, static_cast<std::size_t>(kGlyphs[byte].length)};
}

char GlyphAscii(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x00) return ' ';
  if (byte == 0xB3 || byte == 0xBA) return '|';
  if (byte == 0xC4 || byte == 0xCD) return '-';
  if (byte >= 0xB4 && byte <= 0xDA) return '+';  // corners, tees, crosses
  return '?';
}

std::uint8_t Cp437Byte(char32_t character) {
  if (character < 0x80) return static_cast<std::uint8_t>(character);
  for (int b = 1; b < 256; ++b) {
    if (kCp437[b] == character) return static_cast<std::uint8_t>(b);
  }
  return 0;
}

Utf8Char DecodeUtf8(std::string_view text) {
  const Utf8Char invalid{0xFFFD, 1};
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4) return invalid;
  char32_t c = lead & (0x3F >> (length - 1));
  for (int i = 1; i < length; ++i) {
    if (i >= static_cast<int>(text.size())) return {0, 0};
    auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return invalid;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are not text.
  if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000) || (c >= 0xD800 && c <= 0xDFFF) ||
      c > 0x10FFFF) {
    return invalid;
  }
  return {c, length};
}

// --- the plain device ------------------------------------------------------

namespace {

// The output line ends (count line ends, the rows between as empty lines);
// the next line stands for `row`.
void EndLines(Plain& plain, std::string& out, int count, int row) {
  out.append(static_cast<std::size_t>(count), '\n');
  if (plain.asked) plain.ask += '\n';
  plain.row = row;
  plain.written = 0;
  plain.cutFrom = 0;
  plain.line.clear();
  plain.asked = false;
}

}  // namespace

void PlainPut(Plain& plain, std::string& out, int column, int row, std::uint8_t character) {
  if (plain.displaced || row < plain.row) return;  // not in the flow of text
  if (row > plain.row) {
    EndLines(plain, out, row - plain.row, row);
  } else if (column <= plain.written) {
    // Over text the log already holds: only a row blanked first (as a
    // wiped prompt row is) gives new text a line of its own.
    if (plain.cutFrom == 0 || column < plain.cutFrom) return;
    EndLines(plain, out, 1, row);
  }
  const std::size_t begin = plain.line.size();
  plain.line.append(static_cast<std::size_t>(column - 1 - plain.written), ' ');
  plain.line += static_cast<char>(character);
  if (plain.asked) plain.ask.append(plain.line, begin);
  for (std::size_t i = begin; i < plain.line.size(); ++i) {
    out += GlyphUtf8(static_cast<std::uint8_t>(plain.line[i]));
  }
  plain.written = column;
}

// Only the line the cursor is on asks: after a line end nothing stands on
// the cursor's row yet.
void PlainAsk(Plain& plain, int cursorRow) {
  if (plain.asked || cursorRow != plain.row || plain.line.empty()) return;
  plain.asked = true;
  plain.ask += plain.line;
}

// Pieces put elsewhere on the screen (a frame drawn round text already
// written) stay out of the log until a line end resumes the flow.
void PlainGoto(Plain& plain, int fromRow, int toRow) {
  if (toRow != fromRow) plain.displaced = true;
}

void PlainLineDown(Plain& plain, bool scrolls) {
  plain.displaced = false;
  if (scrolls && plain.row > 0) --plain.row;  // the output line moves up with its row
  // The answer's line has ended for whoever was asked.
  if (plain.asked) {
    plain.ask += '\n';
    plain.asked = false;
  }
}

void PlainClear(Plain& plain, int column, int row) {
  if (row != plain.row || column > plain.written) return;
  if (plain.cutFrom == 0 || column < plain.cutFrom) plain.cutFrom = column;
}

// A log ends with a line end, as a file of text lines does.
void PlainFinish(Plain& plain, std::string& out, int cursorRow) {
  if (cursorRow > plain.row) {
    EndLines(plain, out, cursorRow - plain.row, cursorRow);
  } else if (plain.written > 0) {
    EndLines(plain, out, 1, plain.row);
  }
  plain.displaced = false;
}

// --- the counter's pacing --------------------------------------------------

bool CounterDue(CounterGate& gate, std::int64_t nowMillis) {
  if (nowMillis < gate.nextAt) return false;
  gate.nextAt = nowMillis + kCounterGapMillis;
  return true;
}

// --- the end of an interrupted run ---------------------------------------

void EndInterrupted(int cause) {
  HostRestoreForInterrupt();
  platform::RunGuardsOnSignal();
  constexpr char kNotice[] = "\r\nInterrupted.\r\n";
  HostWriteError(kNotice, sizeof kNotice - 1);
  HostExitInterrupted(cause);
}

}  // namespace host

std::string NameForConsole(std::string_view hostName) {
  std::string shown;
  shown.reserve(hostName.size());
  while (!hostName.empty()) {
    host::Utf8Char c = host::DecodeUtf8(hostName);
    if (c.length == 0) c = {0xFFFD, 1};  // cut off inside a character
    std::uint8_t byte = host::Cp437Byte(c.character);
    // ConWrite takes CR and LF as cursor moves, not as their glyphs: from a
    // name they would break the line, or let the name write over the text
    // before it.
    if (byte == '\r' || byte == '\n') byte = 0;
    shown += byte != 0 || c.character == 0 ? static_cast<char>(byte) : '?';
    hostName.remove_prefix(static_cast<std::size_t>(c.length));
  }
  return shown;
}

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
};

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
  std::vector<Cell> cells;
  std::string keys;
  std::size_t nextKey = 0;
  bool keysEnded = false;
  std::int64_t keysFrom = 0;  // the keys wait from this time on
  std::vector<Tone> tones;
  std::int64_t scrolls = 0, clock = 0, pollMillis = 1;
  std::vector<MemEvent> events;
  Grid atKey;  // the screen when the first key came
};

constexpr int kCounterCallsPerClock = 16;

struct Counter {
  host::CounterGate gate;
  int callsLeft = 0;  // calls until the clock is read again
  std::int64_t given = 0, shown = 0;
  bool anyGiven = false, anyShown = false;
};

Model gCon;
Memory gMem;
host::Plain gPlain;
Counter gCounter;

bool IsMemory() { return gCon.kind == ConsoleKind::Memory; }

// The attribute the terminal is sent: without colours the start attribute,
// which stands for the terminal's own colours, so no colour and no blink.
std::uint8_t Shown() { return gCon.colored ? gCon.attribute : gCon.start; }

// NO_COLOR set and not empty asks for no colour (no-color.org).
bool ColorWanted() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor == nullptr || *noColor == '\0';
}

Cell& MemAt(int column, int row) {
  return gMem.cells[static_cast<std::size_t>((row - 1) * gCon.columns + column - 1)];
}

void MemScrollUp() {
  auto width = static_cast<std::ptrdiff_t>(gCon.columns);
  std::copy(gMem.cells.begin() + width, gMem.cells.end(), gMem.cells.begin());
  std::fill(gMem.cells.end() - width, gMem.cells.end(), Cell{' ', gCon.attribute});
  ++gMem.scrolls;
}

void MemKeyCame() {
  if (gMem.atKey.columns == 0) gMem.atKey = {gMem.cells, gCon.columns, gCon.rows};
}

// A terminal keeps the cursor's row on the screen when it loses rows: the
// rows above it go off the top.
void MemResize(int columns, int rows) {
  const int shift = std::max(gCon.row - rows, 0);
  std::vector<Cell> cells(static_cast<std::size_t>(columns * rows), Cell{' ', gCon.start});
  for (int r = 1; r <= rows && r + shift <= gCon.rows; ++r) {
    for (int c = 1; c <= columns && c <= gCon.columns; ++c) {
      cells[static_cast<std::size_t>((r - 1) * columns + c - 1)] = MemAt(c, r + shift);
    }
  }
  gMem.cells = std::move(cells);
  gMem.scrolls += shift;
  gCon.columns = columns;
  gCon.rows = rows;
  gCon.row -= shift;
  gCon.column = std::min(gCon.column, columns);
}

// One row down; from the bottom row the screen scrolls instead.
void LineDown() {
  bool scrolls = gCon.row == gCon.rows;
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      if (scrolls) MemScrollUp();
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
      MemAt(gCon.column, gCon.row) = {character, gCon.attribute};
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

void WriteBytes(std::string_view text) {
  for (char c : text) {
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
  if (!gPlain.ask.empty()) {
    host::HostAsk(gPlain.ask);
    gPlain.ask.clear();
  }
}

// A log cannot ask the user for a key: the line that asks is shown where
// the user types, as rm -i shows its question.
void FlushForKey() {
  if (gCon.askTerminal) host::PlainAsk(gPlain, gCon.row);
  Flush();
}

// The counter is called once per block read: most calls cost a decrement,
// every 16th reads the host's coarse clock.
bool CounterRedrawDue() {
  if (--gCounter.callsLeft > 0) return false;
  gCounter.callsLeft = kCounterCallsPerClock;
  return host::CounterDue(gCounter.gate, host::HostCoarseMillis());
}

void DrawCounter(std::int64_t count) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  WriteBytes(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  gCon.column = 1;
  Flush();
  gCounter.shown = count;
  gCounter.anyShown = true;
}

}  // namespace

// --- starting and stopping -------------------------------------------------

void ConStart() {
  if (gCon.hostStarted) ConStop();
  host::Start s = host::StartHost();
  const int columns = s.kind == ConsoleKind::Plain ? kLogColumns : s.columns;
  gCon = {s.kind,      columns,     s.rows, s.column,      s.row,
          s.attribute, s.attribute, true,   ColorWanted(), s.askTerminal};
  gPlain = {};
  gPlain.row = s.row;
  gCounter = {};
}

void ConStartMemory(int columns, int rows, int column, int row, std::uint8_t startAttribute) {
  if (gCon.hostStarted) ConStop();
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  auto start = static_cast<std::uint8_t>(startAttribute & 0x7F);
  gCon = {ConsoleKind::Memory,      columns, rows,  std::clamp(column, 1, columns),
          std::clamp(row, 1, rows), start,   start, false};
  gMem = {};
  gMem.cells.assign(static_cast<std::size_t>(columns * rows), Cell{' ', start});
  gCounter = {};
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
  if (column < 1 || column > gCon.columns || row < 1 || row > gCon.rows) return;
  if (gCon.kind == ConsoleKind::Plain) host::PlainGoto(gPlain, gCon.row, row);
  gCon.column = column;
  gCon.row = row;
}

int ConColumn() { return gCon.column; }
int ConRow() { return gCon.row; }
int ConScreenColumns() { return gCon.columns; }
int ConScreenRows() { return gCon.rows; }

void ConClearToEol() {
  switch (gCon.kind) {
    case ConsoleKind::Memory:
      for (int c = gCon.column; c <= gCon.columns; ++c) {
        MemAt(c, gCon.row) = {' ', gCon.attribute};
      }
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
  if (IsMemory()) {
    gMem.clock = (gMem.clock + gMem.pollMillis) % kMillisPerDay;
    const bool waiting =
        gMem.clock >= gMem.keysFrom && (gMem.nextKey < gMem.keys.size() || gMem.keysEnded);
    if (waiting) MemKeyCame();
    return waiting;
  }
  FlushForKey();
  return host::HostKeyWaiting();
}

int ConReadKey() {
  if (IsMemory()) {
    // Without a pushed key the memory keyboard answers as ended input
    // would, so that a test never hangs.
    gMem.clock = std::max(gMem.clock, gMem.keysFrom);
    MemKeyCame();
    if (gMem.nextKey == gMem.keys.size()) return kEndOfInput;
    return static_cast<unsigned char>(gMem.keys[gMem.nextKey++]);
  }
  FlushForKey();
  return host::HostReadKey();
}

namespace {

ScreenChange MemScreenChange() {
  if (gMem.events.empty() || gMem.events.front().at > gMem.clock) return ScreenChange::None;
  const MemEvent event = gMem.events.front();
  gMem.events.erase(gMem.events.begin());
  if (event.columns > 0) {
    MemResize(event.columns, event.rows);
    return ScreenChange::Resized;
  }
  const std::uint8_t held = gCon.attribute;
  gCon.attribute = gCon.start;
  WriteBytes(event.shell);
  gCon.attribute = held;
  return ScreenChange::Resumed;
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
  gCon.columns = std::max(change.columns, 1);
  gCon.rows = std::max(change.rows, 1);
  gCon.column = std::clamp(change.column, 1, gCon.columns);
  gCon.row = std::clamp(change.row, 1, gCon.rows);
  return change.resumed ? ScreenChange::Resumed : ScreenChange::Resized;
}

void ConToneOn(unsigned frequency) {
  if (IsMemory()) {
    gMem.tones.push_back({frequency, gMem.clock});
  } else {
    host::HostTone(frequency);
  }
}

void ConToneOff() { ConToneOn(0); }

void ConPause(unsigned milliseconds) {
  if (IsMemory()) {
    gMem.clock = (gMem.clock + milliseconds) % kMillisPerDay;
    return;
  }
  Flush();
  if (milliseconds > 0) host::HostSleep(milliseconds);
}

// --- the running counter ---------------------------------------------------

void ConShowCounter(std::int64_t count) {
  gCounter.given = count;
  gCounter.anyGiven = true;
  if (gCon.kind == ConsoleKind::Plain) return;
  // Skipping a redraw is exact only where the count cannot wrap: from
  // column 1 of a row wider than any count.
  if (gCon.kind == ConsoleKind::Terminal && gCon.column == 1 && gCon.columns > 20 &&
      !CounterRedrawDue()) {
    return;
  }
  DrawCounter(count);
}

void ConFinishCounter() {
  if (gCon.kind == ConsoleKind::Plain || !gCounter.anyGiven) return;
  if (gCounter.anyShown && gCounter.shown == gCounter.given) return;
  DrawCounter(gCounter.given);
}

// --- the in-memory console -------------------------------------------------

namespace {

Cell GridCell(const std::vector<Cell>& cells, int columns, int rows, int column, int row) {
  if (!IsMemory() || column < 1 || column > columns || row < 1 || row > rows) return {0, 0};
  return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
}

std::string GridRowText(const std::vector<Cell>& cells, int columns, int rows, int row) {
  std::string text;
  if (!IsMemory() || row < 1 || row > rows) return text;
  for (int c = 1; c <= columns; ++c) {
    text += static_cast<char>(GridCell(cells, columns, rows, c, row).character);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

Cell MemCell(int column, int row) {
  return GridCell(gMem.cells, gCon.columns, gCon.rows, column, row);
}

std::string MemRowText(int row) { return GridRowText(gMem.cells, gCon.columns, gCon.rows, row); }

Cell MemCellAtKey(int column, int row) {
  const Grid& g = gMem.atKey;
  return GridCell(g.cells, g.columns, g.rows, column, row);
}

std::string MemRowTextAtKey(int row) {
  const Grid& g = gMem.atKey;
  return GridRowText(g.cells, g.columns, g.rows, row);
}

void MemPushKeys(std::string_view keys) { gMem.keys += keys; }
void MemKeysFrom(std::int64_t millis) { gMem.keysFrom = millis; }

void MemResizeAt(std::int64_t millis, int columns, int rows) {
  gMem.events.push_back({millis, std::max(columns, 1), std::max(rows, 1), ""});
}

void MemResumeAt(std::int64_t millis, std::string_view shell) {
  gMem.events.push_back({millis, 0, 0, std::string(shell)});
}
void MemEndKeys() { gMem.keysEnded = true; }
const std::vector<Tone>& MemTones() { return gMem.tones; }
std::int64_t MemScrolls() { return gMem.scrolls; }

void MemSetClock(std::int64_t millisSinceMidnight) {
  gMem.clock = ((millisSinceMidnight % kMillisPerDay) + kMillisPerDay) % kMillisPerDay;
}

std::int64_t MemClock() { return gMem.clock; }
void MemSetPollMillis(std::int64_t millis) { gMem.pollMillis = std::max<std::int64_t>(millis, 0); }

}  // namespace platform
