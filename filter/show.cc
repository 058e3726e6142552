// A display file drawn for a caller's terminal.
//
// The colours are sent lazily: a code only changes what the painter will
// set before the next cell, so a run of codes costs one SGR sequence and a
// code before a line end costs none. The painter counts columns itself,
// because a PC wraps at once after the last column while a terminal waits
// for the next character, and the picture must not depend on the terminal's
// width.
#include <string>

#include "filter/filter.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace filter {
namespace {

constexpr Color kNone{};
constexpr char kTab = 0x09;
constexpr int kTabStop = 8;
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kInverse = "\x1b[7m", kInverseOff = "\x1b[27m";
// Long enough for any sequence a displayer understands; a longer one is
// shown as text.
constexpr std::size_t kLongestSequence = 32;
constexpr std::size_t kLongestMacro = 32;  // between the two at signs

// The PC's colour number (its low three bits) to its place in the ANSI
// order: PC 1 is blue, ANSI 1 red.
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool CodeAt(std::string_view text, std::size_t i) {
  return text.size() - i >= 4 && text[i] == '@' && text[i + 1] == 'X' &&
         ColorNumber(text[i + 2]) >= 0 && ColorNumber(text[i + 3]) >= 0;
}

// The length of a macro "@NAME@" at i, both at signs included, or 0.
std::size_t MacroAt(std::string_view text, std::size_t i) {
  std::size_t n = 1;
  while (i + n < text.size() && n <= kLongestMacro) {
    char c = text[i + n];
    if (c == '@') return n > 1 ? n + 1 : 0;
    bool name = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':';
    if (!name) return 0;
    ++n;
  }
  return 0;
}

// A CSI sequence at i: its length, its final byte and its first two
// numbers (0 where absent); length 0 when none stands there, or one that
// could reprogram or query the terminal.
struct Sequence {
  std::size_t length = 0;
  char final = 0;
  int numbers[2] = {0, 0};
};

Sequence SequenceAt(std::string_view text, std::size_t i) {
  Sequence s;
  if (text.size() - i < 3 || text[i + 1] != '[') return s;
  std::size_t j = i + 2, count = 0;
  for (; j < text.size() && j - i < kLongestSequence; ++j) {
    char c = text[j];
    if (c >= '0' && c <= '9') {
      if (count < 2 && s.numbers[count] < 10000) s.numbers[count] = s.numbers[count] * 10 + c - '0';
    } else if (c == ';') {
      ++count;
    } else {
      break;
    }
  }
  if (j >= text.size() || j - i >= kLongestSequence) return s;
  std::string_view allowed = "ABCDEFGHJKfmsu";
  if (allowed.find(text[j]) == std::string_view::npos) return s;
  s.final = text[j];
  s.length = j - i + 1;
  return s;
}

struct Painter {
  ShowStyle style;
  std::string out;
  Color color, saved;
  std::string fileSgr;  // the file's own SGR sequences since its last code
  bool applied = true;  // the terminal shows `color` and fileSgr
  bool tinted = false;  // the terminal's colours are not its defaults
  bool marked = false;  // a macro is being drawn
  int column = 0;       // from 0
  int savedColumn = 0;  // of ESC "[s"
};

void Apply(Painter& p) {
  if (p.applied || !p.style.colors) return;
  if (p.tinted || p.color != kNone) p.out += ColorSgr(p.color, p.style.iceColors);
  p.out += p.fileSgr;
  if (p.marked) p.out += kInverse;
  p.tinted = p.color != kNone || !p.fileSgr.empty() || p.marked;
  p.applied = true;
}

void EndRow(Painter& p) {
  if (p.tinted) p.out += kReset;
  p.out += '\n';
  p.tinted = false;
  p.applied = false;
  p.column = 0;
}

void Cell(Painter& p, std::uint8_t byte) {
  Apply(p);
  p.out += platform::Cp437Glyph(byte);
  if (++p.column >= p.style.width) EndRow(p);
}

void SetCode(Painter& p, Color code) {
  Color before = p.color;
  if (code == Color{'0', '0'}) {
    p.saved = p.color;
  } else if (code == Color{'F', 'F'}) {
    p.color = p.saved;
  } else {
    p.color = code;
  }
  if (p.color != before || !p.fileSgr.empty()) p.applied = false;
  p.fileSgr.clear();
}

void Macro(Painter& p, std::string_view text) {
  Apply(p);
  if (p.style.colors) {
    p.out += kInverse;
    p.tinted = true;
  }
  p.marked = true;  // again after a wrap
  for (char c : text) Cell(p, static_cast<std::uint8_t>(c));
  p.marked = false;
  if (p.applied && p.style.colors) {
    p.out += kInverseOff;
    p.tinted = p.color != kNone || !p.fileSgr.empty();
  }
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Where the sequence leaves the cursor's column; rows are the terminal's.
int ColumnAfter(const Painter& p, const Sequence& s) {
  int n = s.numbers[0] == 0 ? 1 : s.numbers[0];
  int last = p.style.width - 1;
  switch (s.final) {
    case 'C':
      return Clamp(p.column + n, 0, last);
    case 'D':
      return Clamp(p.column - n, 0, last);
    case 'E':
    case 'F':
      return 0;
    case 'G':
      return Clamp(n - 1, 0, last);
    case 'H':
    case 'f':
      return Clamp((s.numbers[1] == 0 ? 1 : s.numbers[1]) - 1, 0, last);
    case 'u':
      return p.savedColumn;
    default:
      return p.column;
  }
}

void PassSequence(Painter& p, std::string_view bytes, const Sequence& s) {
  if (!p.style.colors) {
    // The text alone: a move forward shows as the blanks it leaves.
    if (s.final == 'C') {
      int to = ColumnAfter(p, s);
      while (p.column < to) Cell(p, ' ');
    }
    return;
  }
  Apply(p);
  p.out += bytes;
  if (s.final == 'm') {
    p.fileSgr += bytes;
    p.tinted = true;
  }
  if (s.final == 's') p.savedColumn = p.column;
  p.column = ColumnAfter(p, s);
}

void Tab(Painter& p) {
  p.out += kTab;
  int next = (p.column / kTabStop + 1) * kTabStop;
  p.column = Clamp(next, 0, p.style.width - 1);
}

// The byte at i and what follows it that belongs to it; returns where the
// next one starts.
std::size_t PaintAt(Painter& p, std::string_view text, std::size_t i) {
  char c = text[i];
  if (c == '\r' || c == '\n') {
    EndRow(p);
    return c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
  }
  if (c == '@') {
    if (CodeAt(text, i)) {
      SetCode(p, Color{text[i + 2], text[i + 3]});
      return i + 4;
    }
    if (std::size_t n = MacroAt(text, i); n > 0) {
      Macro(p, text.substr(i, n));
      return i + n;
    }
  }
  if (c == kEscape) {
    if (Sequence s = SequenceAt(text, i); s.length > 0) {
      PassSequence(p, text.substr(i, s.length), s);
      return i + s.length;
    }
  }
  if (c == kTab) {
    Tab(p);
    return i + 1;
  }
  Cell(p, static_cast<std::uint8_t>(c));
  return i + 1;
}

// A SAUCE text field: code page 437 glyphs, the padding cut.
std::string FieldText(std::string_view field) {
  std::size_t end = field.find_last_not_of(std::string_view(" \0", 2));
  std::string text;
  if (end == std::string_view::npos) return text;
  for (char c : field.substr(0, end + 1))
    text += platform::Cp437Glyph(static_cast<std::uint8_t>(c));
  return text;
}

constexpr std::size_t kSauceSize = 128;

}  // namespace

int ColorNumber(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

std::string ColorSgr(Color color, bool iceColors) {
  if (color == kNone) return std::string(kReset);
  int background = ColorNumber(color.background), foreground = ColorNumber(color.foreground);
  int fg = (foreground < 8 ? 30 : 90) + kAnsiOrder[foreground & 7];
  int bg = (background < 8 || !iceColors ? 40 : 100) + kAnsiOrder[background & 7];
  std::string sgr = "\x1b[0;";
  if (background >= 8 && !iceColors) sgr += "5;";
  sgr += std::to_string(fg) + ";" + std::to_string(bg) + "m";
  return sgr;
}

std::string ShowText(std::string_view file, const ShowStyle& style) {
  std::string_view text = file.substr(0, file.find(platform::kEndMark));
  Painter p;
  p.style = style;
  p.out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) i = PaintAt(p, text, i);
  if (p.column > 0) {
    EndRow(p);
  } else if (p.tinted) {
    p.out += kReset;
  }
  return std::move(p.out);
}

Sauce FindSauce(std::string_view file) {
  Sauce s;
  if (file.size() < kSauceSize) return s;
  std::string_view record = file.substr(file.size() - kSauceSize);
  // Before the end mark "SAUCE00" is text that the picture shows.
  if (record.substr(0, 7) != "SAUCE00" ||
      file.find(platform::kEndMark) >= file.size() - kSauceSize) {
    return s;
  }
  s.found = true;
  s.title = FieldText(record.substr(7, 35));
  s.author = FieldText(record.substr(42, 20));
  s.group = FieldText(record.substr(62, 20));
  return s;
}

std::string SauceLine(std::string_view file) {
  Sauce s = FindSauce(file);
  if (!s.found) return "";
  std::string line;
  const std::pair<std::string_view, const std::string&> fields[] = {
      {"Title", s.title}, {"Author", s.author}, {"Group", s.group}};
  for (const auto& [label, value] : fields) {
    if (value.empty()) continue;
    if (!line.empty()) line += " \xC2\xB7 ";
    line += std::string(label) + ": " + value;
  }
  return line.empty() ? "SAUCE record without a title, author or group" : line;
}

}  // namespace filter
