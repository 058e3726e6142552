#include "platform/console.h"
#include "screen/screen.h"

namespace screen {

void PutColored(int color, std::string_view text) {
  const std::uint8_t held = platform::ConAttribute();
  platform::ConSetColor(color);
  platform::ConWrite(text);
  platform::ConAttribute(held);
}

void PutColoredLine(int color, std::string_view text) {
  PutColored(color, text);
  platform::ConNewLine();
}

void MakeRoom(int rows) {
  const int column = platform::ConColumn();
  const int row = platform::ConRow();
  int scrolled = 0;
  for (int i = 0; i < rows; ++i) {
    const int before = platform::ConRow();
    platform::ConNewLine();
    // A line end that leaves the cursor on its row has scrolled the screen.
    if (platform::ConRow() == before) ++scrolled;
  }
  platform::ConGoto(column, row - scrolled);
}

namespace {

// Code page 437 line-drawing pieces.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// The PC's text screen had 25 rows; a frame below them is refused even where
// the screen has more.
constexpr int kFrameRowLimit = 25;

void FrameEdge(int x1, int x2, int y, char left, char right) {
  platform::ConGoto(x1, y);
  std::string edge(static_cast<std::size_t>(x2 - x1 + 1), kHorizontal);
  edge.front() = left;
  edge.back() = right;
  platform::ConWrite(edge);
}

}  // namespace

void FrameBox(int x1, int y1, int x2, int y2) {
  // A frame that does not fit the screen would be drawn in pieces wherever
  // the cursor happens to be.
  if (!(x1 < x2 && y1 < y2 && x1 >= 1 && y1 >= 1 && x2 <= platform::ConScreenColumns() &&
        y2 <= kFrameRowLimit && y2 <= platform::ConScreenRows())) {
    return;
  }
  const int column = platform::ConColumn();
  const int row = platform::ConRow();
  FrameEdge(x1, x2, y1, kTopLeft, kTopRight);
  for (int y = y1 + 1; y < y2; ++y) {
    platform::ConGoto(x2, y);
    platform::ConWrite(std::string_view(&kVertical, 1));
    platform::ConGoto(x1, y);
    platform::ConWrite(std::string_view(&kVertical, 1));
  }
  FrameEdge(x1, x2, y2, kBottomLeft, kBottomRight);
  platform::ConGoto(column, row);
}

void WipeLine() {
  platform::ConWrite("\r");
  platform::ConClearToEol();
}

}  // namespace screen
