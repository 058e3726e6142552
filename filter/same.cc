// Two pictures compared as what they show: each file's model flattened to
// the cells and line ends a screen receives, in order, and laid out in rows
// as they come, so the first difference is named where the caller sees it.
#include <string>
#include <vector>

#include "filter/display_check.h"
#include "filter/filter.h"
#include "platform/console.h"

namespace filter {
namespace {

enum class SlotKind { Cell, LineEnd, End };

struct Slot {
  SlotKind kind = SlotKind::End;
  Shown cell{};  // Cell
  Ink fill;      // LineEnd: the background it leaves for the next row
};

constexpr std::string_view kColorNames[16] = {
    "black",     "blue",          "green",     "cyan",       "red",         "magenta",
    "brown",     "grey",          "dark grey", "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",    "white"};

std::string ForegroundName(char digit) {
  int v = ColorNumber(digit);
  return v < 0 ? "an unknown colour" : std::string(kColorNames[v]);
}

// A background digit 8-F blinks on a PC (iCE colours show it bright).
std::string BackgroundName(char digit) {
  int v = ColorNumber(digit);
  if (v < 0) return "an unknown colour";
  return v < 8 ? std::string(kColorNames[v]) : "blinking " + std::string(kColorNames[v & 7]);
}

std::string OnBackground(const Ink& ink) {
  if (ink.escape != 0) return "in the colours of escape sequence " + std::to_string(ink.escape);
  if (ink.color.background == 0) return "in the caller's colours";
  return "on " + BackgroundName(ink.color.background);
}

std::string ColorName(const Ink& ink) {
  if (ink.escape != 0) return "the colours of escape sequence " + std::to_string(ink.escape);
  if (ink.color == Color{}) return "the caller's colours";
  return ForegroundName(ink.color.foreground) + " on " + BackgroundName(ink.color.background);
}

std::string Describe(const Slot& s) {
  switch (s.kind) {
    case SlotKind::Cell: {
      std::string glyph = "'";
      glyph += platform::Cp437Glyph(static_cast<std::uint8_t>(s.cell.character));
      glyph += "' ";
      // A blank shows only its background.
      // A blank shows only its background; no colour and an escape's are
      // named whole.
      if (s.cell.character == ' ' || s.cell.ink.color == Color{}) {
        return glyph + OnBackground(s.cell.ink);
      }
      return glyph + ColorName(s.cell.ink);
    }
    case SlotKind::LineEnd:
      return "a line end " + OnBackground(s.fill);
    case SlotKind::End:
      break;
  }
  return "the end of the text";
}

bool SameSlot(const Slot& a, const Slot& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case SlotKind::Cell:
      return a.cell.character == b.cell.character && a.cell.ink.SameBackground(b.cell.ink) &&
             (a.cell.character == ' ' || a.cell.ink == b.cell.ink);
    case SlotKind::LineEnd:
      return a.fill.SameBackground(b.fill);
    case SlotKind::End:
      break;
  }
  return true;
}

// What a screen receives of the file: its cells and line ends in order. A
// lone LF, a character to the model, ends a row on a terminal and leaves
// its background for the next row as a line end does.
std::vector<Slot> Slots(const ShownFile& shown) {
  std::vector<Slot> slots;
  for (std::size_t l = 0; l < shown.lines.size(); ++l) {
    for (const Shown& cell : shown.lines[l]) {
      if (cell.character == '\n') {
        slots.push_back({SlotKind::LineEnd, {}, cell.ink});
      } else {
        slots.push_back({SlotKind::Cell, cell, {}});
      }
    }
    if (l < shown.fills.size()) slots.push_back({SlotKind::LineEnd, {}, shown.fills[l]});
  }
  slots.push_back({});
  return slots;
}

struct Place {
  std::int64_t row = 1, column = 1;
};

// A PC screen wraps as soon as a row's last column is written.
void Advance(Place& at, const Slot& s, int width) {
  if (s.kind == SlotKind::LineEnd || (s.kind == SlotKind::Cell && at.column >= width)) {
    ++at.row;
    at.column = 1;
  } else {
    ++at.column;
  }
}

// The first difference of the two pictures as one displayer reads them.
std::string DifferenceIn(std::string_view a, std::string_view b, int width,
                         const Reading& reading) {
  ShownFile shownA = Show(a, reading), shownB = Show(b, reading);
  std::vector<Slot> slotsA = Slots(shownA), slotsB = Slots(shownB);
  Place at;
  for (std::size_t i = 0; i < slotsA.size() && i < slotsB.size(); ++i) {
    if (!SameSlot(slotsA[i], slotsB[i])) {
      return "row " + std::to_string(at.row) + ", column " + std::to_string(at.column) + ": " +
             Describe(slotsA[i]) + " / " + Describe(slotsB[i]);
    }
    Advance(at, slotsA[i], width);
  }
  if (shownA.last != shownB.last) {
    return "the colour left at the end: " + ColorName(shownA.last) + " / " + ColorName(shownB.last);
  }
  return "";
}

// Where a reading differs from the format's own, in the words of a user.
std::string ReadingWords(const Reading& r) {
  std::string words;
  auto add = [&words](std::string_view part) {
    words += words.empty() ? " (on a displayer that reads " : " and ";
    words += part;
  };
  if (r.lowerCaseCodes) add("codes in lower case as colours");
  if (r.macros) add("@NAME@ as a macro");
  if (r.saves == SaveRestore::SaveOnly) add("@XFF as restoring nothing");
  if (r.saves == SaveRestore::Colors) add("@X00 and @XFF as colours");
  return words.empty() ? "" : words + ")";
}

}  // namespace

// Every reading counts: a cleaned file must look the same on every
// displayer, and two files that differ on one of them show two pictures.
std::string PictureDifference(std::string_view a, std::string_view b, int width) {
  for (const Reading& reading : EveryReading()) {
    std::string difference = DifferenceIn(a, b, width, reading);
    if (!difference.empty()) return difference + ReadingWords(reading);
  }
  return "";
}

}  // namespace filter
