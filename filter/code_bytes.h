// What the bytes of a display file are to the reduction of colour codes:
// each class of bytes and each rule on a single code has its home here, and
// the byte-wise scanner, the window of the fast path and the block kernels
// (whose vector forms are built from or checked against these) all use it.
// Only the reduction's files use this header, and the many-files run, which
// looks for colour codes to tell a display file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/filter.h"
#include "platform/dos.h"

namespace filter {

// A code's digits: "0123456789ABCDEF", capital letters only. Tested without
// a branch: whether a digit is a number or a letter follows no pattern a
// processor could foresee.
constexpr char kDigitSet[] = "0123456789ABCDEF";
constexpr bool IsCodeDigit(char c) {
  return (static_cast<unsigned char>(c - '0') < 10) | (static_cast<unsigned char>(c - 'A') < 6);
}

// Some displayers read "@x1F", "@X1f" and the like as colours; to the rest
// they are text. Either way the colour after one is not known.
constexpr bool IsAnyCaseX(char c) { return (c == 'X') | (c == 'x'); }
constexpr bool IsAnyCaseDigit(char c) {
  return IsCodeDigit(c) | (static_cast<unsigned char>(c - 'a') < 6);
}

// Boards expand macros written "@NAME@" ("@USER@", "@POS:40@"): the bytes a
// name is made of. A code whose '@' may close one stays.
constexpr bool IsMacroNameByte(char c) {
  return static_cast<unsigned char>(c - 'A') < 26 || static_cast<unsigned char>(c - '0') < 10 ||
         c == ':';
}

// The only bytes that can make a difference: a code's '@', a line end, the
// end mark and the ESC of an escape sequence (kEscape). Text without them
// goes through as it is.
constexpr bool InSet(const char* set, char c) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}
constexpr char kSpecialSet[] = {'@', '\r', platform::kEndMark, kEscape, 0};
constexpr bool IsSpecial(char c) { return InSet(kSpecialSet, c); }

// After a code, a byte that leaves it undecided: a blank, an '@', a line end
// or the end mark. Before any other byte (an ESC too) a code cannot be
// superseded.
constexpr char kOpenSet[] = {' ', '@', '\r', platform::kEndMark, 0};
constexpr bool LeavesCodeOpen(char c) { return InSet(kOpenSet, c); }

// A code at p: "@X" and two digits; p[0] to p[3] can be read.
inline bool IsCodeAt(const char* p) {
  unsigned digits = unsigned{IsCodeDigit(p[2])} & unsigned{IsCodeDigit(p[3])};
  return (unsigned{p[0] == '@'} & unsigned{p[1] == 'X'} & digits) != 0;
}

// A code in any case at p; p[0] to p[3] can be read. Tested without a
// branch, as IsCodeAt.
inline bool IsAnyCaseCodeAt(const char* p) {
  unsigned digits = unsigned{IsAnyCaseDigit(p[2])} & unsigned{IsAnyCaseDigit(p[3])};
  return (unsigned{p[0] == '@'} & unsigned{IsAnyCaseX(p[1])} & digits) != 0;
}
// A code in lower case at p ("@x1F", "@X1f"); p[0] to p[3] can be read.
inline bool IsLowerCaseCodeAt(const char* p) {
  return (unsigned{IsAnyCaseCodeAt(p)} & unsigned{!IsCodeAt(p)}) != 0;
}

// An '@' at p that starts no code matters when a macro's name or another
// '@' follows it (a code there may close a macro) or when it starts a code
// in lower case; otherwise ("sysop@host", "@x" before a word) it is plain
// text, and a code after it is judged as any other (EndsLikeACodeStart).
// p[0] to p[3] can be read.
inline bool AtMayMatter(const char* p) {
  return IsMacroNameByte(p[1]) || p[1] == '@' || IsLowerCaseCodeAt(p);
}

// A CR at q that ends a line and changes nothing: CR LF with more text after
// it (before the end mark the last line end is the end's); q[0] to q[2] can
// be read.
inline bool IsPlainLineEnd(const char* q) {
  return q[0] == '\r' && q[1] == '\n' && q[2] != platform::kEndMark;
}

// --- colours as the two bytes they are written with -------------------------

// The two digits of a code at p as one number, in the order they stand: the
// same on every byte order. 0: no colour.
inline std::uint16_t PairAt(const char* p) {
  std::uint16_t pair;
  std::memcpy(&pair, p, 2);
  return pair;
}
constexpr std::uint16_t kNoPair = 0;
inline std::uint16_t PairOf(Color c) {
  const char digits[2] = {c.background, c.foreground};
  return PairAt(digits);
}
inline Color ColorOf(std::uint16_t pair) {
  char digits[2];
  std::memcpy(digits, &pair, 2);
  return Color{digits[0], digits[1]};
}
inline char Background(std::uint16_t pair) { return ColorOf(pair).background; }
// "@X00" saves the colour in force and "@XFF" puts the saved one back: they
// are not colours, and leaving one out would change every colour after it.
// What either leaves is not known: some displayers save and restore, some
// only save, others show black on black and white on grey.
constexpr std::uint16_t kSavePair = '0' | '0' << 8;
constexpr std::uint16_t kRestorePair = 'F' | 'F' << 8;
constexpr bool SavesOrRestores(std::uint16_t pair) {
  return (pair == kSavePair) | (pair == kRestorePair);
}

// The colours once a code is written: "@X00" and "@XFF" leave a colour that
// is not known here.
inline void WriteColor(std::uint16_t& current, std::uint16_t& previous, std::uint16_t code) {
  previous = current;
  current = SavesOrRestores(code) ? kNoPair : code;
}

// A code followed, after blanks only, by another code is superseded by it,
// as long as a colour is in force (the first code of a file always counts)
// and the blanks between keep their background. Reckoned without a branch,
// as the rules on a single code below: in text dense with codes their
// outcomes follow no pattern.
inline bool Superseded(std::uint16_t current, std::uint16_t code, std::uint16_t follower,
                       bool blanks) {
  unsigned colors = unsigned{current != kNoPair} & unsigned{!SavesOrRestores(code)} &
                    unsigned{!SavesOrRestores(follower)};
  return (colors & (unsigned{!blanks} | unsigned{Background(code) == Background(current)})) != 0;
}

// A terminal fills the row that a line feed scrolls in with the background
// in force, so a code that ends a line may move past the line end only when
// the background there stays: a colour is in force before it and has its
// background digit. What a save or a restore leaves is not known.
inline bool MayCarry(std::uint16_t previous, std::uint16_t code) {
  return (unsigned{!SavesOrRestores(code)} & unsigned{previous != kNoPair} &
          unsigned{Background(previous) == Background(code)}) != 0;
}

// --- joining --------------------------------------------------------------

// Leaving a code out must not join its neighbours into a code that was not
// there, in any case: after "@", "@X" or "@X" and a digit, the code is
// written instead.
inline bool EndsLikeACodeStart(const char* t, std::size_t n) {
  if (n >= 1 && t[n - 1] == '@') return true;
  if (n >= 2 && t[n - 2] == '@' && IsAnyCaseX(t[n - 1])) return true;
  return n >= 3 && t[n - 3] == '@' && IsAnyCaseX(t[n - 2]) && IsAnyCaseDigit(t[n - 1]);
}
// The same for the three bytes at t, without a branch: in text with codes
// a letter a-f or x before a code follows no pattern a processor could
// foresee.
inline bool EndsLikeACodeStart3(const char* t) {
  unsigned at3 = t[0] == '@', at2 = t[1] == '@', at1 = t[2] == '@';
  unsigned x2 = IsAnyCaseX(t[1]), x1 = IsAnyCaseX(t[2]), digit1 = IsAnyCaseDigit(t[2]);
  return (at1 | (at2 & x1) | (at3 & x2 & digit1)) != 0;
}

}  // namespace filter
