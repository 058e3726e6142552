/*
 * Replays a display file into the characters a displayer would show, each with its colour, and
 * compares two such replays. A comparison runs once for each reading: the input and the output are
 * both replayed, then checked line by line, then by final colour and tail, and the first
 * difference ends the search as a sentence. Empty text means no difference throughout. The order
 * of the two files matters, because the expected tail is worked out from the first. The last
 * function runs the real reduction into a string, to supply an output to compare.
 */
#include "filter/display_check.h"

#include <string>

#include "platform/dos.h"

namespace filter {
namespace {

bool IsDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsLowerDigit(char c) { return c >= 'a' && c <= 'f'; }
char Upper(char c) { return IsLowerDigit(c) ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsNameByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'; }

// Whether a code stands at i as the reading sees it; its colour in capitals.
bool CodeAt(std::string_view text, std::size_t i, const Reading& reading, Color& code) {
  // A code needs four bytes, so one cut short by the end of the text is shown as ordinary
  // characters.
  if (i + 3 >= text.size() || text[i] != '@') return false;
  char x = text[i + 1], background = text[i + 2], foreground = text[i + 3];
  bool capital = x == 'X' && IsDigit(background) && IsDigit(foreground);
  bool anyCase = (x == 'X' || x == 'x') && (IsDigit(background) || IsLowerDigit(background)) &&
                 (IsDigit(foreground) || IsLowerDigit(foreground));
  if (!capital && !(reading.lowerCaseCodes && anyCase)) return false;
  // Capitals make "@x1f" and "@X1F" the same colour when inks are compared.
  code = Color{Upper(background), Upper(foreground)};
  return true;
}

// The length of a macro ("@NAME@") at i, or 0.
std::size_t MacroAt(std::string_view text, std::size_t i) {
  if (text[i] != '@') return 0;
  std::size_t j = i + 1;
  while (j < text.size() && IsNameByte(text[j])) ++j;
  // In "@USER@" at i, j stops at i + 5 and the length is 6. "@@" has no name and gives 0, as does
  // a name that meets any other byte or the end of the text first.
  return j > i + 1 && j < text.size() && text[j] == '@' ? j - i + 1 : 0;
}

struct Inks {
  Ink now, saved;
  std::uint32_t escapes = 0;
};

void Apply(Inks& inks, Color code, SaveRestore saves) {
  bool save = code == Color{'0', '0'}, restore = code == Color{'F', 'F'};
  // Only under Colors do these two codes fall through and set a colour. A restore with nothing
  // saved before it goes back to no colour.
  if ((save || restore) && saves != SaveRestore::Colors) {
    if (save) inks.saved = inks.now;
    if (restore && saves == SaveRestore::Stack) inks.now = inks.saved;
    return;
  }
  // Escape number 0 ends the effect of an earlier ESC.
  inks.now = Ink{code, 0};
}

std::string InkText(const Ink& ink) {
  // The escape is tested first because its ink also carries an empty Color, which would read as
  // "none".
  if (ink.escape != 0) return "the colour of ESC " + std::to_string(ink.escape);
  if (ink.color == Color{}) return "none";
  return std::string{ink.color.background, ink.color.foreground};
}

// Both numbers count from 0, and the column counts shown characters, not bytes of the file.
std::string At(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + " column " + std::to_string(column) + ": ";
}

// The first difference of two lines, or empty.
std::string LineDifference(std::size_t l, const std::vector<Shown>& a,
                           const std::vector<Shown>& b) {
  // Equal lengths are settled first, so the loop below can index both lines with one i.
  if (a.size() != b.size()) {
    return "line " + std::to_string(l) + " shows " + std::to_string(a.size()) +
           " characters, not " + std::to_string(b.size());
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Shown &x = a[i], &y = b[i];
    if (x.character != y.character) return At(l, i) + "another character";
    if (!x.ink.SameBackground(y.ink)) {
      return At(l, i) + "background " + InkText(x.ink) + " became " + InkText(y.ink);
    }
    // A blank shows only its background.
    if (x.character != ' ' && x.ink != y.ink) {
      return At(l, i) + "foreground " + InkText(x.ink) + " became " + InkText(y.ink);
    }
  }
  return "";
}

// The tail a cleaned file of textSize bytes of text must have: the same,
// but for a SAUCE record's FileSize that gave the size of the text.
std::string TailFor(const ShownFile& original, std::size_t textSize) {
  std::string tail = original.tail;
  // The tail begins with the end mark, so a whole record needs at least 129 bytes here.
  if (tail.size() <= kSauceLength) return tail;
  char* record = tail.data() + tail.size() - kSauceLength;
  if (std::string_view(record, kSauceId.size()) != kSauceId) return tail;
  char* field = record + kSauceFileSizeAt;
  std::uint64_t given = 0;
  // Lowest byte is stored first, so the loop starts at the highest: 2C 01 00 00 gives 1, then 256
  // + 44 = 300. The unsigned cast keeps bytes from 80 up from sign-extending.
  for (int i = 3; i >= 0; --i) given = given << 8 | static_cast<unsigned char>(field[i]);
  // A field that did not hold the original's text size must come through unchanged, and so must
  // one whose new size does not fit 32 bits.
  if (given != original.textSize || textSize > 0xFFFFFFFFu) return tail;
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>(textSize >> (8 * i));
  return tail;
}

std::string FileDifference(const ShownFile& a, const ShownFile& b) {
  if (a.lines.size() != b.lines.size()) {
    return std::to_string(a.lines.size()) + " lines became " + std::to_string(b.lines.size());
  }
  for (std::size_t l = 0; l < a.lines.size(); ++l) {
    std::string difference = LineDifference(l, a.lines[l], b.lines[l]);
    if (!difference.empty()) return difference;
    // A last line without a CR has no fill, so fills may be one shorter than lines.
    if (l < a.fills.size() && l < b.fills.size() && !a.fills[l].SameBackground(b.fills[l])) {
      return "line " + std::to_string(l) + " ends in the background of " + InkText(a.fills[l]) +
             ", not of " + InkText(b.fills[l]);
    }
  }
  if (a.fills.size() != b.fills.size()) return "the last line end came or went";
  if (a.last != b.last) return "final colour " + InkText(a.last) + " became " + InkText(b.last);
  if (b.tail != TailFor(a, b.textSize)) return "the tail after the end mark changed";
  return "";
}

std::string ReadingText(const Reading& r) {
  // Indexed by the value of SaveRestore, so the order must follow that enum.
  static const char* const saves[] = {"save and restore", "save only", "colours"};
  return std::string("read with lower-case codes ") + (r.lowerCaseCodes ? "on" : "off") +
         ", macros " + (r.macros ? "on" : "off") + ", @X00/@XFF as " +
         saves[static_cast<int>(r.saves)] + ": ";
}

}  // namespace

ShownFile Show(std::string_view file, const Reading& reading) {
  ShownFile s;
  Inks inks;
  std::size_t end = file.find(platform::kEndMark);
  if (end != std::string_view::npos) {
    s.tail = std::string(file.substr(end));
    file = file.substr(0, end);
  }
  s.textSize = file.size();
  std::vector<Shown> line;
  bool open = false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    char c = file[i];
    if (c == '\r') {
      s.lines.push_back(line);
      // The ink is taken after any codes at the end of the line: "A@X1F" and a CR fill with 1F,
      // though no character has that colour.
      s.fills.push_back(inks.now);
      line.clear();
      open = false;
      if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
      continue;
    }
    open = true;
    Color code;
    if (CodeAt(file, i, reading, code)) {
      Apply(inks, code, reading.saves);
      i += 3;
      continue;
    }
    // The whole macro is taken at once, closing '@' included, so in "@USER@X1F" the "X1F" is plain
    // text; without macros the same bytes end in a code.
    if (std::size_t n = reading.macros ? MacroAt(file, i) : 0; n > 0) {
      for (std::size_t k = 0; k < n; ++k) line.push_back({file[i + k], inks.now});
      i += n - 1;
      continue;
    }
    line.push_back({c, inks.now});
    // Numbers start again with each file, so the nth ESC of one matches the nth of the other.
    if (c == kEscape) inks.now = Ink{Color{}, ++inks.escapes};
  }
  // Codes alone on an unended last line add no line, but still count in the final colour.
  if (open && !line.empty()) s.lines.push_back(line);
  s.last = inks.now;
  return s;
}

std::vector<Reading> EveryReading() {
  std::vector<Reading> readings;
  for (bool lowerCaseCodes : {false, true}) {
    for (bool macros : {false, true}) {
      // Two by two by three gives 12 readings.
      for (SaveRestore saves : {SaveRestore::Stack, SaveRestore::SaveOnly, SaveRestore::Colors}) {
        readings.push_back({lowerCaseCodes, macros, saves});
      }
    }
  }
  return readings;
}

std::string ShownDifference(std::string_view input, std::string_view output) {
  for (const Reading& reading : EveryReading()) {
    std::string difference = FileDifference(Show(input, reading), Show(output, reading));
    if (!difference.empty()) return ReadingText(reading) + difference;
  }
  return "";
}

std::string ReduceInMemory(const std::vector<std::string_view>& pieces, ColorCodeFilter* after) {
  std::string result;
  // One stream for every call: a fresh stream's buffer costs far more than
  // the reduction of the small files that fuzzing feeds in by the million.
  static platform::TextOut out;
  // Calls share this stream and must not overlap; it is closed before result is returned.
  platform::OpenTextMemory(out, result);
  ColorCodeFilter reduction;
  StartFile(reduction);
  for (std::string_view piece : pieces) FilterText(reduction, piece, out);
  FinishFile(reduction, out);
  platform::CloseText(out);
  if (after != nullptr) *after = reduction;
  return result;
}

}  // namespace filter
