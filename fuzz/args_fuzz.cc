// Argument capture and the console's view of names: any command line is
// kept as given, and any name, whatever bytes it holds, reaches the console
// as code page 437 text that shows every character and carries no control.
//
// Input layout: the arguments, separated by NUL bytes (argv holds none).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/console.h"
#include "platform/console_host.h"
#include "platform/dos.h"

namespace {

std::vector<std::string> SplitAtNul(std::string_view all) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t stop = all.find('\0', start);
    parts.emplace_back(all.substr(start, stop - start));
    if (stop == std::string_view::npos) return parts;
    start = stop + 1;
  }
}

void CheckCapture(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"kromt"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  platform::ArgCapture(static_cast<int>(argv.size()), argv.data());
  fuzz::Expect(platform::ArgCount() == static_cast<int>(args.size()), "every argument counts");
  fuzz::Expect(platform::ArgText(0) == "kromt", "argument 0 is the program");
  for (std::size_t i = 0; i < args.size(); ++i) {
    fuzz::Expect(platform::ArgText(static_cast<int>(i + 1)) == args[i],
                 "an argument is kept whole");
  }
  fuzz::Expect(platform::ArgText(static_cast<int>(args.size()) + 1).empty(),
               "none beyond the last");
  fuzz::Expect(platform::ArgText(-1).empty(), "none before the program");
}

// One console character for each character of the name: its own glyph, a
// character code page 437 lacks as itself (marked), or "?" where the bytes
// are no UTF-8 or the character is never shown; only CR and LF move the
// cursor, and neither ever comes from a name. Shown on a device, a name
// holds no control.
void CheckShown(std::string_view name) {
  const std::string shown = platform::NameForConsole(name);
  std::size_t at = 0;
  while (!name.empty()) {
    platform::host::Utf8Char c = platform::host::DecodeUtf8(name);
    fuzz::Expect(at < shown.size(), "a name shows every character");
    auto byte = static_cast<std::uint8_t>(shown[at++]);
    fuzz::Expect(byte != '\r' && byte != '\n', "a name moves no cursor");
    if (byte == static_cast<std::uint8_t>(platform::host::kHostChar)) {
      const auto length = static_cast<std::size_t>(c.length);
      fuzz::Expect(c.length > 1 && shown.substr(at, length) == name.substr(0, length),
                   "a character code page 437 lacks travels as itself");
      fuzz::Expect(platform::host::Cp437Byte(c.character) == 0,
                   "only where code page 437 lacks it");
      at += length;
    } else if (c.length > 0 && c.character < 0x80 && c.character != '\r' && c.character != '\n') {
      // ASCII as it is; a control shows its PC glyph.
      fuzz::Expect(byte == c.character || (c.character == 0 && byte == '?'),
                   "an ASCII character shows as its byte");
    } else if (c.length > 0 && byte != '?') {
      fuzz::Expect(platform::host::Cp437Unicode(byte) == c.character,
                   "a character shows as itself");
    }
    // A character cut off at the end shows as "?" for each of its bytes.
    name.remove_prefix(c.length > 0 ? static_cast<std::size_t>(c.length) : 1);
  }
  fuzz::Expect(at == shown.size(), "a name shows nothing more");
  for (bool utf8 : {true, false}) {
    std::string device;
    platform::host::AppendShown(device, shown, utf8);
    for (char g : device) {
      auto u = static_cast<unsigned char>(g);
      fuzz::Expect(u >= 0x20 && u != 0x7F, "a shown name holds no control");
    }
    if (!utf8) {
      for (char g : device) fuzz::Expect(static_cast<unsigned char>(g) < 0x80, "ASCII only");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckCapture(args);
  for (const std::string& a : args) CheckShown(a);
  return 0;
}
