// Key events of the Win32 console, as the console reports them (the values
// are those wine and Windows give), turned into the keys a PC gave.
#include <gtest/gtest.h>

#include <vector>

#include "platform/console_host.h"

namespace platform::host {
namespace {

// Only the first count entries of the fixed two-slot array are keys, so an event that gives none
// becomes an empty vector, while F1 becomes {0, 59} with its leading 0 kept.
std::vector<int> Keys(const KeyEvent& event) {
  KeyDecode d = DecodeKeyEvent(event);
  return std::vector<int>(d.keys, d.keys + d.count);
}

// The rows also pin the order of the checks: a release gives nothing even for Escape, and Escape
// is known by its virtual key before the character is looked at, so both pressed forms give 27.
TEST(ConsoleKeysTest, EventsGiveThePcsKeys) {
  struct Case {
    const char* what;
    // Initialised in the order down, virtual key, scan code, character; rows with both codes 0
    // show that the character alone decides.
    KeyEvent event;
    std::vector<int> keys;
  } cases[] = {
      {"letter", {true, 0x58, 0x2D, u'x'}, {'x'}},
      {"capital", {true, 0x58, 0x2D, u'X'}, {'X'}},
      {"Enter", {true, 0x0D, 0x1C, u'\r'}, {13}},
      {"Backspace", {true, 0x08, 0x0E, u'\b'}, {8}},
      {"Ctrl-C as a key", {true, 0x43, 0x2E, 3}, {3}},
      {"Escape without a character", {true, 0x1B, 0x01, 0}, {27}},
      {"Escape with one", {true, 0x1B, 0x01, 0x1B}, {27}},
      {"F1", {true, 0x70, 59, 0}, {0, 59}},
      {"F10", {true, 0x79, 68, 0}, {0, 68}},
      {"Home", {true, 0x24, 71, 0}, {0, 71}},
      {"Up", {true, 0x26, 72, 0}, {0, 72}},
      {"PgDn", {true, 0x22, 81, 0}, {0, 81}},
      {"Del", {true, 0x2E, 83, 0}, {0, 83}},
      {"a character of code page 437", {true, 0, 0, u'\u00e9'}, {0x82}},
      {"a block glyph", {true, 0, 0, u'\u2591'}, {0xB0}},
      {"a character it lacks", {true, 0, 0, u'\u20ac'}, {'?'}},
      {"half a surrogate pair", {true, 0, 0, 0xD83D}, {'?'}},
      {"a release", {false, 0x58, 0x2D, u'x'}, {}},
      {"Escape released", {false, 0x1B, 0x01, 0}, {}},
      {"Shift", {true, 0x10, 42, 0}, {}},
      {"Ctrl", {true, 0x11, 29, 0}, {}},
      {"Caps Lock", {true, 0x14, 58, 0}, {}},
      {"F11, which the PC had not", {true, 0x7A, 87, 0}, {}},
      {"Home as tmux sends it to wine", {true, 0, 0, 0}, {}},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(Keys(c.event), c.keys) << c.what;
}

}  // namespace
}  // namespace platform::host
