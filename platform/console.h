// The PC colour text console, realised on the host.
//
// Callers see the console as a DOS program saw it: a screen of cells, each a
// code page 437 character in a PC attribute byte (bits 0-3 foreground, 4-6
// background, 7 blink), a cursor counted from column 1 and row 1 at the top
// left, a current attribute that every write and clear takes, a keyboard that
// gives function keys as 0 followed by their PC scan code, and a speaker.
//
// The console keeps a model of the screen (cursor, attribute, size) and
// answers every query from it, never by asking the device. Three devices sit
// behind the model:
//   Terminal: standard output is a terminal; colours as SGR sequences, text
//             as UTF-8 (or ASCII where the locale is not UTF-8). With the
//             variable NO_COLOR set and not empty no colour and no blink is
//             sent (no-color.org); cursor moves and the layout stay.
//   Plain:    standard output is a pipe or a file (or TERM is "dumb"); no
//             escape sequence ever, colours are dropped, cursor moves are
//             dropped, text is UTF-8.
//   Memory:   a grid of cells for tests, with scripted keys, a settable
//             clock and recorded tones.
//
// What a Plain console writes is a log of the text as it flows, one output
// line for one screen row, ending with a line end:
//   - text at the end of the current line is appended; further right on the
//     same row (a ConGoto forward) it is padded with blanks;
//   - text over what the line already shows is left out, unless the row was
//     blanked there first (ConClearToEol, as a wiped row is): then it starts
//     a new output line;
//   - text on a row above the current line is left out; text on a row below
//     starts a new line, and the rows between become empty lines;
//   - after a ConGoto to another row, text is left out until a line end
//     (or a wrap) takes the cursor on: a frame drawn round text already
//     written stays out of the log, the text stays in;
//   - the running counter is left out;
//   - a line is never cut: a log has no right edge, so a message and the
//     names in it stay on one line however long they are.
// Every write is out before the call returns, so a prompt is there before
// any key wait. A log cannot ask: when the keys come from a terminal, the
// line that awaits a key (the question, the help screen's prompt) is shown
// on that terminal too, with its answer, as rm -i asks (standard error when
// it is that terminal, else the controlling terminal).
//
// Screen size, in this order: the terminal's window size, the variables
// COLUMNS and LINES, 80 x 25; it is read at start and after the terminal
// changed size (see ConScreenChanged). A Plain console has rows but no
// width to speak of: ConScreenColumns gives a very large number.
//
// Where the cursor stands: the console starts with the cursor in column 1
// of the bottom row, and writing moves it relatively from there, so text
// and line ends come out right wherever the cursor really stood. A
// terminal is asked (a cursor position report, when standard input and
// output are both terminals, waited for at most 150 ms) only when a row is
// first needed (ConRow, ConGoto), and again after it changed size or the
// program was continued; a terminal that does not answer is not asked again.
// A run that only writes lines never waits for an answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ConsoleKind { Terminal, Plain, Memory };

// Starts the console on the process's standard output and input: picks the
// device, reads the terminal's size, records the start attribute, and
// arranges that the terminal is put back on every exit path (normal exit,
// fatal error, signal). It does not wait for the terminal.
void ConStart();

// Light grey on black: the attribute a PC screen starts with, and on a
// terminal the stand-in for the terminal's own default colours.
constexpr std::uint8_t kPlainAttribute = 0x07;

// Starts the console on an in-memory screen of the given size, all cells
// blank in the start attribute (its blink bit cleared), the cursor at
// (column, row), moved onto the screen if outside it; no keys, clock 0.
void ConStartMemory(int columns, int rows, int column = 1, int row = 1,
                    std::uint8_t startAttribute = kPlainAttribute);

// Puts the device back as it was found: default colours, cooked mode, all
// output flushed. Safe to call more than once and from any exit path; it is
// also run at exit, and a signal that ends or stops the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGTSTP; on Windows Ctrl-C, Ctrl-Break and a
// closed console window) puts the terminal back the same way.
// A closed console pipe (SIGPIPE) loses console text but does not end the
// run.
void ConStop();

ConsoleKind ConKind();

// Writes code page 437 text at the cursor in the current attribute. CR goes
// to column 1, LF one row down (scrolling at the bottom row); every other
// byte, control characters included, shows its code page 437 glyph. Writing
// the last column wraps to column 1 of the next row. On the screen when the
// call returns.
void ConWrite(std::string_view text);
void ConNewLine();  // CR LF

// 0-15 set the foreground and clear blink; above 15: low four bits as
// foreground, blink set. The background never changes.
void ConSetColor(int color);
std::uint8_t ConAttribute();
void ConAttribute(std::uint8_t attribute);
void ConNormalColor();  // current attribute := start attribute
// On a terminal or a pipe 0x07, which stands for the terminal's own default
// colours: wherever a colour equals the start attribute's, the terminal shows
// its default (a light-themed terminal keeps its light background). On a
// Windows console the console's own attribute at start (bit 7 there is a
// bright background, not blink).
std::uint8_t ConStartAttribute();

void ConGoto(int column, int row);  // off the screen: the cursor stays
int ConColumn();
int ConRow();
int ConScreenColumns();
int ConScreenRows();
void ConClearToEol();  // blanks from the cursor to the row's end

// Keys. While a key is awaited the terminal is in raw, no-echo mode, and
// only then (from the first poll until a read leaves no key queued) and
// while keys are muted (ConMuteKeys). A
// key without a character gives 0 and then its scan code
// (F1 59 ... F10 68, Home 71, Up 72, PgUp 73, Left 75, Right 77, End 79,
// Down 80, PgDn 81, Ins 82, Del 83). When standard input is not a terminal
// its bytes are the keys; its end is the key kEndOfInput, again and again.
// ConKeyWaiting never blocks (after a lone ESC it gives the rest of a key's
// sequence 10 ms to arrive). A memory console with no key pushed reads
// kEndOfInput.
constexpr int kEndOfInput = 26;  // Ctrl-Z, as DOS gave for redirected input
bool ConKeyWaiting();
int ConReadKey();

// While keys are muted, what is typed at a terminal is neither shown nor
// kept: the terminal does not echo it (it is in the no-echo mode of a key
// wait), and ending the mute drops every key typed so far, so that none of
// them lands in the text being written or in the shell's next command.
// Keys that come from a pipe or a file are left alone.
void ConMuteKeys(bool muted);

// What happened to the screen under the program since the last call, for
// a wait to draw its row again. Resized: the model has taken the screen's
// new size. Resumed: the program was stopped and continued, and the shell
// may have written on the screen. Either way the cursor stands where the
// terminal now shows it (as far as the terminal tells; a terminal may have
// moved the text when it changed size). On a log nothing is reported: a
// question it shows on the terminal is shown there again after a resume.
enum class ScreenChange { None, Resized, Resumed };
ScreenChange ConScreenChanged();

// The speaker sounds where the host has one (a Linux virtual console;
// Windows' Beep, which plays each tone for the pause that follows it);
// elsewhere it is silent, and ConPause keeps the pacing either way.
void ConToneOn(unsigned frequency);
void ConToneOff();
void ConPause(unsigned milliseconds);

// The running line counter: the count followed by a carriage return, at the
// cursor. On a terminal redraws are coalesced to about 25 a second (a call
// that draws nothing costs a few instructions); ConFinishCounter shows the
// last count given. A memory console draws every count. On a Plain console
// the counter is left out.
void ConShowCounter(std::int64_t count);
void ConFinishCounter();

// A host file name (UTF-8 bytes here) as console text for ConWrite:
// characters that code page 437 has become its bytes; any other character
// travels as itself (marked, see console_host.h), and a log, or a terminal
// that shows UTF-8, shows it as the host gave it (a wide character of East
// Asian scripts in two columns), elsewhere as "?" for each column it takes
// (a terminal, too, where its width is not sure: combining marks, scripts
// whose letters combine). Bytes that are no UTF-8, controls beyond ASCII and
// the marks that reorder a line become "?", so that a name is legible and can
// never carry an escape sequence to the terminal. CR and LF (and their
// glyphs) become "?" too: a name never moves the cursor.
std::string NameForConsole(std::string_view hostName);

// NO_COLOR set and not empty asks for no colour (no-color.org).
bool ColorWanted();

// What a code page 437 byte shows on a PC screen, as UTF-8 for a text that
// leaves the console (a file drawn for a terminal): NUL a blank, the
// controls their PC glyphs, never a control character.
std::string_view Cp437Glyph(std::uint8_t byte);

// --- the in-memory console, for tests --------------------------------------

struct Cell {
  std::uint8_t character;  // code page 437
  std::uint8_t attribute;
};

struct Tone {
  unsigned frequency;     // 0: silence began
  std::int64_t atMillis;  // on the memory clock
};

Cell MemCell(int column, int row);
std::string MemRowText(int row);          // the row's characters, trailing blanks cut
void MemPushKeys(std::string_view keys);  // bytes, as a keyboard would give them
void MemEndKeys();                        // after the pushed keys, the input has ended
void MemKeysFrom(std::int64_t millis);    // the keys come at this time of the memory clock
// The screen as it was when the first key came (ConKeyWaiting saw one, or
// ConReadKey took one): what the user saw while asked.
Cell MemCellAtKey(int column, int row);
std::string MemRowTextAtKey(int row);
// Changes of the screen that ConScreenChanged reports from this time of the
// memory clock on: a new size (cells kept where both sizes have them; when
// rows are lost the cursor's row stays and rows above it go off the top), or
// a stop and continue, after which the shell has written `shell` at the
// cursor in the start attribute.
void MemResizeAt(std::int64_t millis, int columns, int rows);
void MemResumeAt(std::int64_t millis, std::string_view shell);
const std::vector<Tone>& MemTones();
std::int64_t MemScrolls();  // rows scrolled off the top so far

// The memory clock: time of day in milliseconds since midnight. ConPause
// advances it instead of sleeping; each ConKeyWaiting poll advances it by
// MemPollMillis so that a busy loop sees time pass. It runs round at
// midnight: it always lies in 0 to kMillisPerDay - 1.
constexpr std::int64_t kMillisPerDay = 24 * 60 * 60 * 1000;
void MemSetClock(std::int64_t millisSinceMidnight);
std::int64_t MemClock();
void MemSetPollMillis(std::int64_t millis);

}  // namespace platform
