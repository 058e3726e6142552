// The plain device: a log of the text as it flows, one output line for one
// screen row (the rules are in console.h), and the lines of it that a
// terminal the keys come from is shown too.
#include "platform/console_host.h"

namespace platform::host {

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

namespace {

// One cell's console text (a byte, or a host character) at the column.
void PutCell(Plain& plain, std::string& out, int column, int row, std::string_view cell,
             int columns) {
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
  plain.line += cell;
  if (plain.asked) plain.ask.append(plain.line, begin);
  // A log is UTF-8 text: names in it read as the host gave them.
  AppendShown(out, std::string_view(plain.line).substr(begin), true);
  plain.written = column + columns - 1;
}

}  // namespace

void PlainPut(Plain& plain, std::string& out, int column, int row, std::uint8_t character) {
  const char cell = static_cast<char>(character);
  PutCell(plain, out, column, row, std::string_view(&cell, 1), 1);
}

void PlainPutHost(Plain& plain, std::string& out, int column, int row, std::string_view cell,
                  int columns) {
  PutCell(plain, out, column, row, cell, columns);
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

}  // namespace platform::host
