// Host names for the console: a name as the host spells it (UTF-8 bytes
// here) turned into code page 437 text that ConWrite shows legibly and that
// can never move the cursor or colour the terminal.
#include "platform/console.h"
#include "platform/console_host.h"

namespace platform {

std::string NameForConsole(std::string_view hostName) {
  std::string shown;
  shown.reserve(hostName.size());
  while (!hostName.empty()) {
    host::Utf8Char c = host::DecodeUtf8(hostName);
    if (c.length == 0) c = {0xFFFD, 1};  // cut off inside a character
    std::uint8_t byte = host::Cp437Byte(c.character);
    // ConWrite takes CR and LF as cursor moves, not as their glyphs: from a
    // name they would break the line, or let the name write over the text
    // before it.
    if (byte == '\r' || byte == '\n') byte = 0;
    shown += byte != 0 || c.character == 0 ? static_cast<char>(byte) : '?';
    hostName.remove_prefix(static_cast<std::size_t>(c.length));
  }
  return shown;
}

}  // namespace platform
