// Text that keeps its words whole on a narrow screen.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "screen/screen.h"

namespace screen {

namespace {

// One row's share of the text: [begin, end).
struct Segment {
  std::size_t begin, end;
};

struct Layout {
  int indent;  // blanks in front of every row after the first
  std::vector<Segment> rows;
};

std::size_t RunEnd(std::string_view text, std::size_t from, bool blank) {
  while (from < text.size() && (text[from] == ' ') == blank) ++from;
  return from;
}

// Greedy: each word with the blanks before it goes on the row if it ends
// before the row's last column (text in the last column would move the
// cursor on by itself); else the row ends before its blanks. Only a word
// longer than a whole row is broken.
Layout LayOut(std::string_view text, int column, int columns) {
  const int last = std::max(columns - 1, 1);
  int indent = column - 1 + static_cast<int>(RunEnd(text, 0, true));
  if (indent > last / 2) indent = 0;
  Layout layout{indent, {{0, 0}}};
  int at = column;
  bool firstRow = true;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t wordBegin = RunEnd(text, i, true);
    const std::size_t wordEnd = RunEnd(text, wordBegin, false);
    const auto blanks = static_cast<int>(wordBegin - i);
    const auto word = static_cast<int>(wordEnd - wordBegin);
    const bool fits = at + blanks + word - 1 <= last;
    if (!fits && word == 0) break;  // trailing blanks that do not fit are left out
    if (!fits && at > (firstRow ? 1 : indent + 1)) {
      layout.rows.push_back({wordBegin, wordBegin});
      at = indent + 1;
      firstRow = false;
      i = wordBegin;
      continue;
    }
    // The word fits, or fits no row at all: what fits goes here, the rest on.
    std::size_t end = i;
    while (end < wordEnd && at <= last) {
      ++end;
      ++at;
    }
    layout.rows.back().end = end;
    if (end < wordEnd) {
      layout.rows.push_back({end, end});
      at = indent + 1;
      firstRow = false;
    }
    i = end;
  }
  return layout;
}

void WriteRange(std::initializer_list<Piece> pieces, std::size_t begin, std::size_t end) {
  std::size_t offset = 0;
  for (const Piece& piece : pieces) {
    const std::size_t from = std::max(begin, offset);
    const std::size_t to = std::min(end, offset + piece.text.size());
    if (from < to) {
      std::string_view part = piece.text.substr(from - offset, to - from);
      if (piece.color == kInForce) {
        platform::ConWrite(part);
      } else {
        PutColored(piece.color, part);
      }
    }
    offset += piece.text.size();
  }
}

}  // namespace

void PutWrapped(std::initializer_list<Piece> pieces) {
  std::string text;
  for (const Piece& piece : pieces) text += piece.text;
  const Layout layout = LayOut(text, platform::ConColumn(), platform::ConScreenColumns());
  for (std::size_t row = 0; row < layout.rows.size(); ++row) {
    if (row > 0) {
      platform::ConNewLine();
      platform::ConWrite(std::string(static_cast<std::size_t>(layout.indent), ' '));
    }
    WriteRange(pieces, layout.rows[row].begin, layout.rows[row].end);
  }
}

void PutWrapped(std::string_view text) { PutWrapped({{kInForce, text}}); }

int WrappedRows(std::string_view text) {
  return static_cast<int>(
      LayOut(text, platform::ConColumn(), platform::ConScreenColumns()).rows.size());
}

}  // namespace screen
