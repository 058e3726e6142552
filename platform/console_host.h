// Between the console's host-independent files and its host half. Each
// host-free file has one job: console.cc the model of the screen, which
// hands each step to a device; memory_console.cc and plain_console.cc two of
// those devices; cp437.cc the code page; console_names.cc host names for
// the console; counter.cc the running counter; terminal.cc the translations
// of a VT terminal; console_keys.cc those of the Win32 console's keys;
// interrupt.cc the end of an interrupted run. The host half
// (console_posix.cc on POSIX, console_win32.cc on Windows) holds the
// terminal or console window, the keyboard, the speaker and the signals or
// console events. The pure translations are declared here too, so that
// tests reach them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform::host {

// --- code page 437 (cp437.cc) ------------------------------------------------

// The one table: the Unicode character each byte shows. 0x00 shows as a
// blank; 0x01-0x1F and 0x7F show their PC glyphs, never a control.
char32_t Cp437Unicode(std::uint8_t byte);

// The byte's glyph as UTF-8 (at most 3 bytes), or for a terminal whose
// locale is not UTF-8 as ASCII: line drawing as + - |, all else outside
// 0x20-0x7E as "?".
std::string_view GlyphUtf8(std::uint8_t byte);
char GlyphAscii(std::uint8_t byte);

// The code page 437 byte that shows this character; 0 when there is none.
std::uint8_t Cp437Byte(char32_t character);

// One UTF-8 character at the front of text: its code point and length, or
// length 0 when text holds only the first part of one. An invalid byte gives
// the code point 0xFFFD and length 1.
struct Utf8Char {
  char32_t character;
  int length;
};
Utf8Char DecodeUtf8(std::string_view text);

// --- host characters in console text (console_names.cc) ----------------------

// Console text is code page 437. A character of a host name that code page
// 437 lacks stands in it as kHostChar followed by the character's UTF-8
// bytes (NameForConsole writes them; no host name holds a NUL byte). A
// device that shows UTF-8 shows the character itself, others a "?" for
// each column it takes.
constexpr char kHostChar = '\0';
struct HostChar {
  std::string_view utf8;  // empty: no host character here
  int columns;            // 1, or 2 for the wide characters of East Asian scripts
  bool onTerminal;        // a terminal shows it in those columns
};
// The host character whose bytes start `text` (just after a kHostChar).
HostChar TakeHostChar(std::string_view text);
// Console text as a device shows it: glyphs as UTF-8 (or ASCII), host
// characters as they are where `utf8` (else "?"), "\n" kept.
void AppendShown(std::string& out, std::string_view text, bool utf8);

// --- the plain device (plain_console.cc) -------------------------------------

// A log of what the screen shows, one output line for one screen row. See
// the rules in console.h.
//
// When the keys come from a terminal, a key is awaited while the current
// line asks for it: the line is shown on that terminal too (PlainAsk), and
// what follows on the line, the answer, up to its end.
struct Plain {
  int row = 1;             // the screen row the output line stands for; 0: scrolled off
  int written = 0;         // columns of it written so far
  int cutFrom = 0;         // the row was blanked from this column on; 0: not
  bool displaced = false;  // a ConGoto left the flow of text
  std::string line;        // the output line so far, code page 437
  bool asked = false;      // the line is being shown on the asking terminal
  std::string ask;         // for the asking terminal, not sent yet; "\n" ends a line
};
void PlainPut(Plain& plain, std::string& out, int column, int row, std::uint8_t character);
// A host character (kHostChar and its bytes) over `columns` columns.
void PlainPutHost(Plain& plain, std::string& out, int column, int row, std::string_view cell,
                  int columns);
void PlainGoto(Plain& plain, int fromRow, int toRow);
void PlainLineDown(Plain& plain, bool scrolls);
void PlainClear(Plain& plain, int column, int row);
void PlainFinish(Plain& plain, std::string& out, int cursorRow);
void PlainAsk(Plain& plain, int cursorRow);  // a key is awaited

// --- the memory device (memory_console.cc) -----------------------------------

// The grid of columns x rows, blank in `start`; no keys, no events, clock 0.
void MemStart(int columns, int rows, std::uint8_t start);
void MemPut(int column, int row, Cell cell);
void MemScrollUp(std::uint8_t attribute);  // the new bottom row blank in it
void MemClearToEol(int column, int row, std::uint8_t attribute);
bool MemKeyWaiting();  // a poll: the memory clock moves on by the poll's time
int MemReadKey();      // kEndOfInput when no key is left
void MemDropKeys();    // the keys that have come by now are dropped
void MemTone(unsigned frequency);
void MemPass(unsigned milliseconds);  // the clock moves on
// The next scripted change of the screen that is due, taken off the script.
// Resized: the grid has the new size (blanks in `blank`), and the cursor's
// row is `shift` rows higher; Resumed: the shell wrote `shell`, which the
// model is to write at the cursor.
struct MemChange {
  ScreenChange kind = ScreenChange::None;
  int columns = 0, rows = 0, shift = 0;
  std::string shell;
};
MemChange MemTakeChange(int cursorRow, std::uint8_t blank);

// --- the running counter (counter.cc) ----------------------------------------

constexpr std::int64_t kCounterGapMillis = 40;  // at most 25 redraws a second
struct CounterGate {
  std::int64_t nextAt = 0;  // millis of the host's coarse clock
};
// True when a redraw is due at now; then the next one is due a gap later.
bool CounterDue(CounterGate& gate, std::int64_t nowMillis);
void CounterReset();  // a new console: nothing given, nothing shown

// The key code of Escape, as a PC gives it: the same byte a VT terminal
// sends, the one the Win32 console is decoded into.
constexpr int kEscape = 27;

// --- pure translations of a VT terminal (terminal.cc) ------------------------

// The SGR sequence that takes the terminal from attribute `from` to `to`,
// naming only what differs; empty when nothing does. Where a colour equals
// the start attribute's, the terminal's own default colour stands for it.
struct Sgr {
  char text[24];
  int length;
};
Sgr SgrChange(std::uint8_t from, std::uint8_t to, std::uint8_t start);

// Where the terminal's cursor stands and the attribute it was last sent, so
// that each step of the model sends only what changes something.
struct VtState {
  int column = 1, row = 1;
  std::uint8_t attribute = kPlainAttribute;
  bool utf8 = true;  // glyphs as UTF-8, else as ASCII
};
// What the terminal is sent for one step of the model, appended to `out`:
// the cursor moved (rows by relative moves, CR for column 1), a character
// put in an attribute (the terminal's deferred wrap left to VtLineDown), one
// row down from `fromRow` (scrolling fills the new row in `attribute`), the
// row blanked from a column on.
void VtMove(VtState& vt, std::string& out, int column, int row);
void VtPut(VtState& vt, std::string& out, int column, int row, std::uint8_t character,
           std::uint8_t attribute);
void VtPutHost(VtState& vt, std::string& out, int column, int row, const HostChar& character,
               std::uint8_t attribute);
void VtLineDown(VtState& vt, std::string& out, int fromRow, bool scrolls, std::uint8_t attribute);
void VtClearToEol(VtState& vt, std::string& out, int column, int row, std::uint8_t attribute);

struct Size {
  int columns, rows;
};
// Precedence per dimension: the terminal's window size, then the variables
// COLUMNS and LINES, then 80 x 25. Zero or a null text means "not known".
Size ChooseSize(int windowColumns, int windowRows, const char* envColumns, const char* envLines);

// The locale's character set, from the first set of LC_ALL, LC_CTYPE, LANG.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// The first key of the bytes a terminal sent: length 0 means the bytes are
// the start of a longer sequence (unless `final`, which says no more bytes
// are coming soon); count 0 means the bytes were swallowed whole.
struct KeyDecode {
  int length;
  int count;
  int keys[2];
};
KeyDecode DecodeKey(std::string_view bytes, bool utf8, bool final);

// Finds "ESC [ row ; column R" among the bytes a terminal sent and takes it
// out; what came around it stays.
bool TakeCursorReport(std::string& bytes, int& column, int& row);

// --- pure translations of the Win32 console (console_keys.cc) ----------------

// One key event as the Win32 console reports it.
struct KeyEvent {
  bool down;
  unsigned virtualKey;  // Escape is 0x1B and gives no character under wine
  unsigned scanCode;    // the PC's scan code
  char16_t character;   // UTF-16; 0: none
};
// The keys a PC would have given for the event: a code page 437 character,
// or 0 and the scan code of a function or cursor key; none for a release, a
// modifier or a key the PC did not have.
KeyDecode DecodeKeyEvent(const KeyEvent& event);

// --- the host devices (console_posix.cc, console_win32.cc) -------------------

struct Start {
  ConsoleKind kind;
  int columns, rows, column, row;
  std::uint8_t attribute;  // the start attribute
  // The console is a log while the keys come from a terminal: what asks for
  // a key is shown there too (HostAsk).
  bool askTerminal = false;
  // column and row are a guess (column 1 of the bottom row): the terminal
  // can be asked where the cursor is (HostPlace).
  bool placeLater = false;
};
Start StartHost();  // picks the device, installs the exit handlers
void StopHost();    // flushes, default colours, cooked mode, silence

// Asks the terminal where its cursor stands now (after what was flushed),
// waiting a short time for the answer, and takes it, kept on a screen of
// columns x rows, as where the terminal device stands; false when the
// terminal cannot be asked or gave no answer in time.
bool HostPlace(int columns, int rows, int& column, int& row);

// Output: the text reaches the device at the next HostFlush.
std::string& HostOut();
void HostFlush();

// The terminal device follows the model's cursor; these emit what the
// screen needs for one step of the model.
void TermPut(int column, int row, std::uint8_t character, std::uint8_t attribute);
void TermPutHost(int column, int row, const HostChar& character, std::uint8_t attribute);
void TermLineDown(int fromRow, bool scrolls, std::uint8_t attribute);
void TermClearToEol(int column, int row, std::uint8_t attribute);
void TermCursor(int column, int row);  // where the cursor shows at the next flush

// --- the end of an interrupted run (interrupt.cc) ----------------------------

// What each host's handler of an ending signal or console event (Ctrl-C,
// a hang-up, a closed console window) calls: the console put back as the
// host found it, the run's guards (the partial output removed, a moved input
// put back), a log's last line ended, "Interrupted." on standard error (with
// CR LF on a terminal, else LF as every log has), and the end the host
// gives an interrupted program (cause: the host's signal or event). Uses
// nothing a signal handler may not.
[[noreturn]] void EndInterrupted(int cause);
// The console is a log whose last line has no line end yet (console.cc).
bool LogLineOpen();
// The host's parts of it.
void HostRestoreForInterrupt();
void HostEndLogLine();  // a line end on the console's output
bool HostErrorIsTerminal();
void HostWriteError(const char* text, std::size_t size);
[[noreturn]] void HostExitInterrupted(int cause);

// Code page 437 text, "\n" as a line end, for the terminal the keys come
// from, where the console is a log: standard error when it is that
// terminal, else the controlling terminal; dropped where there is neither.
void HostAsk(std::string_view text);

// What changed since the last call (polled while a key is awaited): the
// screen's size, or a stop and continue of the program. When either did:
// the screen's size now and where the terminal shows the cursor (asked of
// the terminal where it can answer, else the best guess).
struct Change {
  bool resized = false, resumed = false;
  int columns = 0, rows = 0, column = 0, row = 0;
};
Change HostScreenChange();

bool HostKeyWaiting();
int HostReadKey();
void HostMuteKeys(bool muted);
void HostTone(unsigned frequency);  // 0: silence
void HostSleep(unsigned milliseconds);
std::int64_t HostCoarseMillis();  // cheap, coarse, monotonic

}  // namespace platform::host
