// Console presentation for the filter program: text in a colour of its own
// that puts back the colour in force, rows reserved below the cursor, a
// single-line frame, a blanked row, the fatal error report typed out in red
// with speaker clicks, and the wait for a key with a live clock.
//
// Colours are PC colour numbers (0-15; above 15 the low four bits blink),
// positions are columns and rows from 1, as the console counts them.
#pragma once

#include <initializer_list>
#include <string_view>

namespace screen {

// The colours of the PC text palette that the screens use.
constexpr int kBlue = 1;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kLightBlue = 9;
constexpr int kLightGreen = 10;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kWhite = 15;
constexpr int kBlinkingBlue = 129;  // above 15: the low four bits, blinking

// --- colored text and layout -------------------------------------------------

// Writes text in the colour, then puts back the attribute it found, blink
// bit and background included.
void PutColored(int color, std::string_view text);
// The same, then a line end in the caller's attribute, so that a row that
// scrolls in is blank in the caller's colour.
void PutColoredLine(int color, std::string_view text);

// A piece of text in a colour of its own, or in the colour in force.
constexpr int kInForce = -1;
struct Piece {
  int color;
  std::string_view text;
};

// Writes the pieces at the cursor, each in its colour as PutColored writes
// it, and keeps words whole: a word that would reach the row's last column
// goes to the next row instead, the blanks before it left out, under the
// text's first letter where that leaves half a row. Only a word longer than
// a row is broken. Where the row is wide enough, this is PutColored piece
// after piece.
void PutWrapped(std::initializer_list<Piece> pieces);
void PutWrapped(std::string_view text);  // in the colour in force
// The rows PutWrapped would write the text on, from the cursor.
int WrappedRows(std::string_view text);

// Makes sure that `rows` rows below the cursor's row are on the screen,
// scrolling as needed, and puts the cursor back on the text that stood under
// it. Rows already on the screen are not cleared.
void MakeRoom(int rows);

// Frames (x1, y1)-(x2, y2) with a single line in the current attribute and
// leaves the cursor and everything inside the frame alone. Draws nothing
// unless x1 < x2, y1 < y2 and both corners lie on the screen, and the bottom
// row is at most 25, as on the PC's text screen, however many rows there
// are.
void FrameBox(int x1, int y1, int x2, int y2);

// Blanks the cursor's whole row and leaves the cursor in its column 1.
void WipeLine();

// --- the fatal error report ------------------------------------------------

// Types text out at the cursor, one character at a time, each followed by a
// tone of `frequency` Hz for toneMillis and then pauseMillis of silence.
void ClickOut(std::string_view text, unsigned frequency, unsigned toneMillis, unsigned pauseMillis);

// The report of a failure, after which the caller ends the run: the message
// in red, its start typed out with 80 Hz clicks and the rest at once: on a
// screen the characters that go on the cursor's row, at most 5 s of them; in
// a log none, the start attribute back, and the hint line "Type <program> ?
// for HELP" with the name and " ?" in cyan. Keys typed meanwhile are not
// shown and are dropped (platform::ConMuteKeys).
void ReportFatal(std::string_view message);

// --- the key wait ------------------------------------------------------------

// Shows "Press any key when ready ... " from column 48 of the cursor's row
// (on a screen too narrow for that, after the clock's room, wrapped between
// its words; narrower still, from column 1 without a clock), ticks the clock
// in column 3 of that row until a key is pressed, consumes the key (both
// halves of a function key) and wipes the prompt's rows. After a resize or
// a stop and continue the prompt is drawn again for the screen as it is.
void AwaitKey();

// Waits until a key is waiting, the question already on the screen; after
// a stop and continue it is written again below what the shell wrote.
// Consumes no key.
void AwaitAnswer(std::string_view question);

// Redraws the clock (9:05:07, 14:30:00) at column, row when the second of
// the time of day has changed since it was last drawn, and leaves the cursor
// where it was. Draws nothing on a console that writes to a log.
void TickClock(int column, int row);
// The next TickClock draws, whatever the second.
void ForgetClock();

}  // namespace screen
