// Key events of the Win32 console as the PC's keyboard gave them. Pure, so
// that every host tests it; only the Win32 console host uses it.
#include "platform/console_host.h"

namespace platform::host {

namespace {

constexpr unsigned kVirtualEscape = 0x1B;

// The keys without a character that a PC keyboard reported by scan code:
// F1-F10, and the cursor block.
bool PcScanKey(unsigned scan) {
  return (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
         (scan >= 79 && scan <= 83);
}

}  // namespace

KeyDecode DecodeKeyEvent(const KeyEvent& event) {
  if (!event.down) return {0, 0, {0, 0}};
  // The console may give Escape no character; its key code is certain.
  if (event.virtualKey == kVirtualEscape) return {0, 1, {kEscape, 0}};
  if (event.character != 0) {
    bool surrogate = event.character >= 0xD800 && event.character <= 0xDFFF;
    std::uint8_t byte = surrogate ? 0 : Cp437Byte(event.character);
    return {0, 1, {byte != 0 ? byte : '?', 0}};
  }
  if (PcScanKey(event.scanCode)) return {0, 2, {0, static_cast<int>(event.scanCode)}};
  return {0, 0, {0, 0}};  // Shift, Ctrl, Alt, the locks, F11, F12 ...
}

}  // namespace platform::host
