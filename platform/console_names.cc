// Host names for the console: a name as the host spells it (UTF-8 bytes
// here) turned into console text that ConWrite shows legibly and that can
// never move the cursor or colour the terminal. Characters that code page
// 437 lacks travel as themselves, so that a log, and a terminal that shows
// UTF-8, show the name as the host gave it.
#include "platform/console.h"
#include "platform/console_host.h"

namespace platform {

namespace host {

namespace {

struct Range {
  char32_t first, last;
};

template <std::size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

// Never written as themselves: controls, the line and paragraph separators
// and the marks that reorder a line (a name could make a log line read
// otherwise than it is), the noncharacters.
constexpr Range kNeverShown[] = {
    {0x80, 0x9F},     {0x2028, 0x2029}, {0x202A, 0x202E},   {0x2066, 0x2069},
    {0xFFFE, 0xFFFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
};

// Where a terminal's count of columns is not the character's own: marks that
// join the character before, characters of no width, and the scripts whose
// letters combine (a terminal gets "?" for them; a log the character).
constexpr Range kUncertainWidth[] = {
    {0x00AD, 0x00AD}, {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670},   {0x06D6, 0x06ED},   {0x0700, 0x08FF}, {0x0900, 0x0FFF},
    {0x1000, 0x109F}, {0x1100, 0x11FF},   {0x1780, 0x17FF},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2060, 0x206F},   {0x20D0, 0x20FF},   {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0100, 0xE01EF},
};

// Two columns on a terminal: the wide characters of East Asian scripts and
// the pictographs.
constexpr Range kWide[] = {
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

}  // namespace

HostChar TakeHostChar(std::string_view text) {
  if (text.empty()) return {{}, 1, false};
  const Utf8Char c = DecodeUtf8(text);
  if (c.length < 2 || c.character == 0xFFFD || In(kNeverShown, c.character)) {
    return {{}, 1, false};
  }
  return {text.substr(0, static_cast<std::size_t>(c.length)), In(kWide, c.character) ? 2 : 1,
          !In(kUncertainWidth, c.character)};
}

void AppendShown(std::string& out, std::string_view text, bool utf8) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    const HostChar character = byte == 0 ? TakeHostChar(text.substr(i + 1)) : HostChar{};
    if (!character.utf8.empty()) {
      if (utf8) {
        out += character.utf8;
      } else {
        out.append(static_cast<std::size_t>(character.columns), '?');
      }
      i += character.utf8.size();
    } else if (byte == '\n') {
      out += '\n';
    } else if (utf8) {
      out += GlyphUtf8(byte);
    } else {
      out += GlyphAscii(byte);
    }
  }
}

}  // namespace host

std::string NameForConsole(std::string_view hostName) {
  std::string shown;
  shown.reserve(hostName.size());
  while (!hostName.empty()) {
    host::Utf8Char c = host::DecodeUtf8(hostName);
    if (c.length == 0) c = {0xFFFD, 1};  // cut off inside a character
    const auto length = static_cast<std::size_t>(c.length);
    std::uint8_t byte = host::Cp437Byte(c.character);
    // ConWrite takes CR and LF as cursor moves, not as their glyphs: from a
    // name they would break the line, or let the name write over the text
    // before it.
    if (byte == '\r' || byte == '\n') {
      shown += '?';
    } else if (byte != 0) {
      shown += static_cast<char>(byte);
    } else if (!host::TakeHostChar(hostName.substr(0, length)).utf8.empty()) {
      shown += host::kHostChar;
      shown += hostName.substr(0, length);
    } else {
      shown += '?';
    }
    hostName.remove_prefix(length);
  }
  return shown;
}

}  // namespace platform
