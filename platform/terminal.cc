// The translations of a VT terminal (xterm, the Linux console, tmux and
// their kind): the sequences that draw the model's steps, attributes as SGR
// sequences, the screen's size, the locale's character set, the bytes of
// keys and of a cursor position report. Pure and host-free, so that every
// host tests them; the POSIX console uses them.
//
// Keeping the terminal in step with the model: a terminal defers the wrap
// after the last column, a PC moved the cursor at once. The model moves at
// once, and after a character in the last column the terminal is sent CR LF
// itself, so both stand at column 1 of the next row (scrolled alike on the
// bottom row). Rows are reached by relative moves, so that a wrong start row
// (no cursor report) shifts the picture but never tears it.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_host.h"
#include "platform/dos.h"

namespace platform::host {

// --- colours ---------------------------------------------------------------

namespace {

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI the reverse.
int AnsiColor(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

int ForegroundParameter(std::uint8_t attribute, std::uint8_t start) {
  int color = attribute & 0x0F;
  if (color == (start & 0x0F)) return 39;
  return (color & 8 ? 90 : 30) + AnsiColor(color & 7);
}

int BackgroundParameter(std::uint8_t attribute, std::uint8_t start) {
  int color = (attribute >> 4) & 7;
  if (color == ((start >> 4) & 7)) return 49;
  return 40 + AnsiColor(color);
}

int BlinkParameter(std::uint8_t attribute) { return attribute & 0x80 ? 5 : 25; }

void AppendNumber(Sgr& sgr, int n) {
  if (n >= 10) sgr.text[sgr.length++] = static_cast<char>('0' + n / 10);
  sgr.text[sgr.length++] = static_cast<char>('0' + n % 10);
}

}  // namespace

// Allocation-free, so that the signal handlers may use it.
Sgr SgrChange(std::uint8_t from, std::uint8_t to, std::uint8_t start) {
  const int was[3] = {ForegroundParameter(from, start), BackgroundParameter(from, start),
                      BlinkParameter(from)};
  const int now[3] = {ForegroundParameter(to, start), BackgroundParameter(to, start),
                      BlinkParameter(to)};
  Sgr sgr{{}, 0};
  for (int i = 0; i < 3; ++i) {
    if (was[i] == now[i]) continue;
    if (sgr.length == 0) {
      sgr.text[sgr.length++] = '\x1b';
      sgr.text[sgr.length++] = '[';
    } else {
      sgr.text[sgr.length++] = ';';
    }
    AppendNumber(sgr, now[i]);
  }
  if (sgr.length > 0) sgr.text[sgr.length++] = 'm';
  return sgr;
}

// --- the VT writer -------------------------------------------------------

namespace {

void AppendMove(std::string& out, int count, char direction) {
  char text[16] = "\x1b[";
  char* end = std::to_chars(text + 2, text + sizeof text - 1, count).ptr;
  *end++ = direction;
  out.append(text, static_cast<std::size_t>(end - text));
}

void SetAttribute(VtState& vt, std::string& out, std::uint8_t attribute) {
  const Sgr sgr = SgrChange(vt.attribute, attribute, kPlainAttribute);
  out.append(sgr.text, static_cast<std::size_t>(sgr.length));
  vt.attribute = attribute;
}

}  // namespace

void VtMove(VtState& vt, std::string& out, int column, int row) {
  if (row != vt.row) {
    AppendMove(out, row > vt.row ? row - vt.row : vt.row - row, row > vt.row ? 'B' : 'A');
    vt.row = row;
  }
  if (column != vt.column) {
    if (column == 1) {
      out += '\r';
    } else {
      AppendMove(out, column, 'G');
    }
    vt.column = column;
  }
}

void VtPut(VtState& vt, std::string& out, int column, int row, std::uint8_t character,
           std::uint8_t attribute) {
  VtMove(vt, out, column, row);
  SetAttribute(vt, out, attribute);
  if (vt.utf8) {
    out += GlyphUtf8(character);
  } else {
    out += GlyphAscii(character);
  }
  vt.column = column + 1;  // past the last column: the terminal's deferred wrap
}

void VtPutHost(VtState& vt, std::string& out, int column, int row, const HostChar& character,
               std::uint8_t attribute) {
  VtMove(vt, out, column, row);
  SetAttribute(vt, out, attribute);
  if (vt.utf8 && character.onTerminal) {
    out += character.utf8;
  } else {
    out.append(static_cast<std::size_t>(character.columns), '?');
  }
  vt.column = column + character.columns;
}

void VtLineDown(VtState& vt, std::string& out, int fromRow, bool scrolls, std::uint8_t attribute) {
  VtMove(vt, out, vt.column, fromRow);
  // A terminal fills a row that scrolls in with the background in force.
  if (scrolls) SetAttribute(vt, out, attribute);
  out += "\r\n";
  vt.column = 1;
  vt.row = scrolls ? fromRow : fromRow + 1;
}

void VtClearToEol(VtState& vt, std::string& out, int column, int row, std::uint8_t attribute) {
  VtMove(vt, out, column, row);
  SetAttribute(vt, out, attribute);  // the erase takes the background in force
  out += "\x1b[K";
}

// --- size and locale -------------------------------------------------------

namespace {

int EnvDimension(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return *end == '\0' && n > 0 && n < 10000 ? static_cast<int>(n) : 0;
}

// part is in capitals.
bool ContainsFolded(std::string_view text, std::string_view part) {
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < part.size() && UpcaseChar(text[at + i]) == part[i]) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

}  // namespace

Size ChooseSize(int windowColumns, int windowRows, const char* envColumns, const char* envLines) {
  int columns = windowColumns > 0 ? windowColumns : EnvDimension(envColumns);
  int rows = windowRows > 0 ? windowRows : EnvDimension(envLines);
  return {columns > 0 ? columns : 80, rows > 0 ? rows : 25};
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* name : {lcAll, lcCtype, lang}) {
    if (name != nullptr && *name != '\0') {
      return ContainsFolded(name, "UTF-8") || ContainsFolded(name, "UTF8");
    }
  }
  return false;
}

// --- key decoding ----------------------------------------------------------

namespace {

struct KeyCode {
  int code;  // the sequence's number or final letter
  int scan;
};

// "CSI n ~" as xterm, the Linux console and rxvt send it.
constexpr KeyCode kTildeKeys[] = {
    {1, 71},  {2, 82},  {3, 83},  {4, 79},  {5, 73},  {6, 81},  {7, 71},  {8, 79},  {11, 59},
    {12, 60}, {13, 61}, {14, 62}, {15, 63}, {17, 64}, {18, 65}, {19, 66}, {20, 67}, {21, 68},
};
// "CSI x" (any parameters: modifiers change nothing here).
constexpr KeyCode kCsiLetterKeys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71}, {'F', 79},
};
// "SS3 x", in the terminal's application mode.
constexpr KeyCode kSs3Keys[] = {
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62}, {'H', 71},
    {'F', 79}, {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75},
};
// "CSI [ x", the Linux console's F1-F5.
constexpr KeyCode kLinuxFunctionKeys[] = {
    {'A', 59}, {'B', 60}, {'C', 61}, {'D', 62}, {'E', 63},
};

template <std::size_t N>
int ScanFor(const KeyCode (&table)[N], int code) {
  for (const KeyCode& k : table) {
    if (k.code == code) return k.scan;
  }
  return 0;
}

KeyDecode Character(int length, int key) { return {length, 1, {key, 0}}; }
KeyDecode ScanOrSwallow(int length, int scan) {
  return scan != 0 ? KeyDecode{length, 2, {0, scan}} : KeyDecode{length, 0, {0, 0}};
}
// More bytes may complete the sequence; once none come, the ESC is a key.
KeyDecode Incomplete(bool final) { return final ? Character(1, kEscape) : KeyDecode{0, 0, {0, 0}}; }

KeyDecode DecodeCsi(std::string_view bytes, bool final) {
  if (bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() < 4) return Incomplete(final);
    return ScanOrSwallow(4, ScanFor(kLinuxFunctionKeys, bytes[3]));
  }
  int number = 0;
  bool firstParameter = true;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    int length = static_cast<int>(i + 1);
    if (c >= 0x30 && c <= 0x3F) {  // parameter bytes
      if (c == ';') firstParameter = false;
      if (firstParameter && c >= '0' && c <= '9' && number < 1000) number = number * 10 + (c - '0');
    } else if (c >= 0x40 && c <= 0x7E) {  // the final byte
      return ScanOrSwallow(length,
                           c == '~' ? ScanFor(kTildeKeys, number) : ScanFor(kCsiLetterKeys, c));
    } else if (c < 0x20 || c > 0x2F) {  // not a sequence after all: drop its start
      return ScanOrSwallow(length - 1, 0);
    }
  }
  return Incomplete(final);
}

KeyDecode DecodeEscape(std::string_view bytes, bool final) {
  if (bytes.size() == 1) return Incomplete(final);
  if (bytes[1] == '[') return DecodeCsi(bytes, final);
  if (bytes[1] == 'O') {
    if (bytes.size() < 3) return Incomplete(final);
    return ScanOrSwallow(3, ScanFor(kSs3Keys, bytes[2]));
  }
  return Character(1, kEscape);  // Escape, then an ordinary key
}

}  // namespace

KeyDecode DecodeKey(std::string_view bytes, bool utf8, bool final) {
  auto first = static_cast<unsigned char>(bytes[0]);
  if (first == kEscape) return DecodeEscape(bytes, final);
  if (first == 0x7F) return Character(1, 8);  // the Backspace key
  if (utf8 && first >= 0x80) {
    Utf8Char c = DecodeUtf8(bytes);
    if (c.length == 0) {
      return final ? Character(static_cast<int>(bytes.size()), '?') : KeyDecode{0, 0, {0, 0}};
    }
    std::uint8_t byte = Cp437Byte(c.character);
    return Character(c.length, byte != 0 ? byte : '?');
  }
  return Character(1, first);
}

// --- the cursor position report --------------------------------------------

namespace {

int ParseNumber(const std::string& text, std::size_t& at) {
  int n = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && n < 10000) {
    n = n * 10 + (text[at++] - '0');
  }
  return n;
}

}  // namespace

// Finds "ESC [ row ; column R" among the bytes read and takes it out; what
// came around it stays for the keyboard.
bool TakeCursorReport(std::string& bytes, int& column, int& row) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    int r = ParseNumber(bytes, i);
    if (i >= bytes.size() || bytes[i++] != ';') continue;
    int c = ParseNumber(bytes, i);
    if (i >= bytes.size() || bytes[i] != 'R' || r < 1 || c < 1) continue;
    bytes.erase(at, i + 1 - at);
    column = c;
    row = r;
    return true;
  }
  return false;
}

}  // namespace platform::host
