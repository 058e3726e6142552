// The block kernel of the reduction's fast path (block_kernels.cc): vector
// code that decides and compacts 64 bytes of settled text at a time. What it
// shares with the window's scalar walk (reduce.cc) is here as plain
// functions on bit masks, one bit for each byte of a block, and on the
// bytes; only reduce.cc, the kernel and their tests use this header.
//
// The kernel settles a block of text, line ends that change nothing (CR LF
// before more text), '@' that start no code and codes. A code followed by
// text cannot be superseded: it is left out exactly when it repeats the
// colour in force, which is the code before it unless that one saves or
// restores, and leaving it out joins nothing into a code that was not
// there. A code followed by a blank, an '@' or a CR is decided one by one
// with what follows it after its blanks (DecideFollowed, DecideOpen),
// within the next block: superseded by a code there, or written before a
// line end where it may not move past it. After an ESC, a code in lower
// case and a code that closes a macro (right after the name that follows
// an '@' that starts no code) no colour is known; such a code stays as it
// is. What needs more (a lone CR, the end mark, a code that moves to the
// next line, blanks beyond the next block, a name that runs past it) goes
// to the scalar walk and the byte-wise scanner, where the rules live.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/code_bytes.h"
#include "filter/filter.h"

namespace filter {

constexpr std::ptrdiff_t kBlock = 64;
// A run of unchanged text this long is written from the input (WriteTextOut
// takes it without a copy); a shorter one is cheaper copied than written on
// its own.
constexpr std::ptrdiff_t kLongRun = platform::kDirectWrite;

// Where the fast path stands, handed to a kernel and back. Colours are the
// two bytes of their digits (0: none).
struct BlockScan {
  const char* block;  // the next block
  const char* from;   // the input before this is reduced into the output
  char* o;            // where the output goes on
  const char* p0;     // where the window's input began
  const char* tail;   // the reduced line's last bytes before the window
  std::size_t tailLength;
  std::uint16_t current, previous;
  std::int64_t lines;
  std::int64_t decided;  // blocks with codes the kernel decided
  // Where the name after the kernel's last '@' that starts no code ends,
  // when that lies at or past the block it stopped at (a code there closes
  // a macro); else null.
  const char* nameEnd;
};

enum class BlockStop {
  WindowEnd,  // no whole block is left before the window's end
  LongRun,    // a block with codes follows a run long enough to go out from the input
  Declined,   // the block holds a case for the scalar walk
};

// Reduces blocks from scan.block until one of the stops; the kernel must be
// one that runs here. A run of unchanged text is not copied until a code
// follows it.
BlockStop RunBlockKernel(Kernel kernel, BlockScan& scan, const char* stop);

// --- what every kernel shares ----------------------------------------------

// Codes whose leaving out would join what is before them into the start of
// a code: after "@", "@X" or "@X" and a digit, in any case (x, X, digit:
// those bytes in any case). The input bytes before the
// block stand in for the output: they differ only where a code was left
// out, and one is left out only when nothing before it could join, so the
// bytes it leaves behind cannot either. Only near the window's start, where
// the output before it lies in the tail, does the tail count.
inline std::uint64_t Joining(std::uint64_t atIn, std::uint64_t xIn, std::uint64_t digitIn,
                             const BlockScan& scan) {
  char before[3] = {0, 0, 0};
  const char* p = scan.block;
  std::size_t read = static_cast<std::size_t>(p - scan.p0);
  if (read >= 3) {
    std::memcpy(before, p - 3, 3);
  } else {
    char joined[6];
    std::memcpy(joined, scan.tail, scan.tailLength);
    std::memcpy(joined + scan.tailLength, scan.p0, read);
    std::size_t total = scan.tailLength + read;
    std::size_t have = total < 3 ? total : 3;
    std::memcpy(before + 3 - have, joined + total - have, have);
  }
  std::uint64_t at = 0, x = 0, digit = 0;  // bit k: before[k]
  for (int k = 0; k < 3; ++k) {
    char b = before[k];
    at |= std::uint64_t{b == '@'} << k;
    x |= std::uint64_t{IsAnyCaseX(b)} << k;
    digit |= std::uint64_t{IsAnyCaseDigit(b)} << k;
  }
  auto back = [](std::uint64_t in, std::uint64_t before3, int k) {
    return (in << k) | (before3 >> (3 - k));
  };
  return back(atIn, at, 1) | (back(atIn, at, 2) & back(xIn, x, 1)) |
         (back(atIn, at, 3) & back(xIn, x, 2) & back(digitIn, digit, 1));
}

// How far a kernel looks past a code for what follows its blanks: to the
// end of the next block, which it may always read.
inline const char* ReachFrom(const char* block) { return block + 2 * kBlock - 4; }

// What follows a code after its blanks, looked for up to reach (a code
// there can still be read whole).
enum class Next { Text, Code, LineEnd, Unknown };
struct Follower {
  Next next;
  bool blanks;             // blanks stand between
  std::uint16_t code = 0;  // Code: its colour
};
// The first byte at or after q that is not a blank, or reach. Eight bytes
// at a time, as one number: how many blanks follow a code follows no
// pattern, and a loop would mispredict its end at most codes.
inline const char* SkipBlanks(const char* q, const char* reach) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  while (reach - q >= 8) {
    std::uint64_t eight;
    std::memcpy(&eight, q, 8);
    std::uint64_t other = eight ^ kBlanks;  // a byte not zero: not a blank
    if (other != 0) {
      int first = std::endian::native == std::endian::little ? __builtin_ctzll(other)
                                                             : __builtin_clzll(other);
      return q + first / 8;
    }
    q += 8;
  }
  while (q < reach && *q == ' ') ++q;
  return q;
}

inline Follower FollowerAt(const char* q, const char* reach) {
  const char* start = q;
  q = SkipBlanks(q, reach);
  bool blanks = q != start;
  if (q == reach || *q == platform::kEndMark) return {Next::Unknown, blanks};
  if (IsCodeAt(q)) return {Next::Code, blanks, PairAt(q + 2)};
  if (*q != '\r') return {Next::Text, blanks};  // an '@' that starts no code too
  if (!IsPlainLineEnd(q)) return {Next::Unknown, blanks};
  // After blanks the line ends in them, and the code is judged as before text.
  return {blanks ? Next::Text : Next::LineEnd, blanks};
}

// Whether a written code, followed right away by the code at q, stops
// ending the line before a line end comes: a code after it is written, or
// something other than a line end follows the codes left out after it.
// current: the written code's colour.
inline bool ReleasedBy(const char* q, const char* reach, std::uint16_t current) {
  for (;; q += 4) {
    Follower after = FollowerAt(q + 4, reach);
    if (after.next == Next::Unknown || after.next == Next::LineEnd) return false;
    std::uint16_t code = PairAt(q + 2);
    bool superseded =
        after.next == Next::Code && Superseded(current, code, after.code, after.blanks);
    if (SavesOrRestores(code) || (!superseded && code != current)) return true;
    if (after.next != Next::Code || after.blanks) return true;
  }
}

// A code followed by the bytes from q (up to reach) decided as the
// byte-wise scanner decides it, or left to it: a code that follows it after
// blanks only may supersede it, and a written code that still ends the line
// at its end moves past it where the background stays (MayCarry): Moves,
// the colours unchanged. A code that may move and is followed right away by
// codes that are all left out before a line end is the scanner's. forge:
// leaving it out would join what is before it into a code.
enum class Fate { Goes, Stays, Moves, Scanner };
struct Decided {
  Fate fate;
  std::uint16_t current, previous;
};
// Every case, the rare ones too (a line end, the end mark or the end of
// reach after the blanks, a code that may move followed by a code): out of
// the way of the common ones, and given the colours by value, so a caller
// keeps its own in registers.
[[gnu::noinline]] inline Decided DecideFully(std::uint16_t code, const char* q, const char* reach,
                                             bool forge, std::uint16_t current,
                                             std::uint16_t previous) {
  Follower after = FollowerAt(q, reach);
  if (after.next == Next::Unknown) return {Fate::Scanner, current, previous};
  bool superseded = after.next == Next::Code && Superseded(current, code, after.code, after.blanks);
  if (!forge && !SavesOrRestores(code) && (superseded || code == current)) {
    return {Fate::Goes, current, previous};
  }
  if (MayCarry(current, code)) {
    if (after.next == Next::LineEnd) return {Fate::Moves, current, previous};
    bool adjacent = after.next == Next::Code && !after.blanks;
    if (adjacent && !ReleasedBy(q, reach, code)) return {Fate::Scanner, current, previous};
  }
  WriteColor(current, previous, code);
  return {Fate::Stays, current, previous};
}
// The common cases (text, or a code that cannot move, after the blanks)
// reckoned without a branch on the outcome: in text dense with codes
// whether a code follows, repeats or is superseded follows no pattern. What
// follows the blanks is known: a code (isCode, its colour follower) or not,
// with blanks between or not; unsure where it is a line end, the end mark
// or reach. Returns false, the colours unchanged, where DecideFully must
// decide.
inline bool DecideCommon(std::uint16_t code, unsigned isCode, std::uint16_t follower,
                         unsigned blanks, unsigned unsure, bool forge, std::uint16_t& current,
                         std::uint16_t& previous, Fate& fate) {
  unsigned superseded = isCode & unsigned{Superseded(current, code, follower, blanks != 0)};
  unsigned goes = unsigned{!forge} & unsigned{!SavesOrRestores(code)} &
                  (superseded | unsigned{code == current});
  unsigned adjacent = isCode & (blanks ^ 1u);
  if (__builtin_expect(unsure | ((goes ^ 1u) & adjacent & unsigned{MayCarry(current, code)}), 0)) {
    return false;
  }
  std::uint16_t keep = static_cast<std::uint16_t>(goes - 1u);  // all ones when it stays
  std::uint16_t written = SavesOrRestores(code) ? kNoPair : code;
  previous = static_cast<std::uint16_t>((previous & ~keep) | (current & keep));
  current = static_cast<std::uint16_t>((current & ~keep) | (written & keep));
  fate = goes != 0 ? Fate::Goes : Fate::Stays;
  return true;
}
// A code followed by the bytes from q, decided as the byte-wise scanner
// decides it (Fate::Scanner: left to it).
inline Fate DecideBefore(std::uint16_t code, const char* q, const char* reach, bool forge,
                         std::uint16_t& current, std::uint16_t& previous) {
  const char* at = SkipBlanks(q, reach);
  unsigned unsure =
      unsigned{at == reach} | unsigned{*at == '\r'} | unsigned{*at == platform::kEndMark};
  Fate fate;
  if (__builtin_expect(!DecideCommon(code, unsigned{IsCodeAt(at)}, PairAt(at + 2),
                                     unsigned{at != q}, unsure, forge, current, previous, fate),
                       0)) {
    Decided d = DecideFully(code, q, reach, forge, current, previous);
    current = d.current;
    previous = d.previous;
    return d.fate;
  }
  return fate;
}
// A code at p before a blank, an '@', a CR or a Ctrl-Z.
// Out of line: a kernel meets it now and then, and its own loop keeps its
// registers.
inline Fate DecideOpen(const char* p, const char* reach, bool forge, std::uint16_t& current,
                       std::uint16_t& previous) {
  Decided d = DecideFully(PairAt(p + 2), p + 4, reach, forge, current, previous);
  current = d.current;
  previous = d.previous;
  return d.fate;
}
// A code at p that moves past the CR LF after it, judged again at the front
// of the next line, where nothing before it can join: written there, the
// colour before it is the one in force; left out, that colour is both.
// Moving once more is the scanner's.
inline Fate DecideMoved(const char* p, const char* reach, std::uint16_t& current,
                        std::uint16_t& previous) {
  std::uint16_t now = current, before = current;
  Fate fate = DecideBefore(PairAt(p + 2), p + 6, reach, false, now, before);
  if (fate == Fate::Moves || fate == Fate::Scanner) return Fate::Scanner;
  current = now;
  previous = before;
  return fate;
}

// What follows each code of a block after its blanks, over the block and
// the next one: adding a code's end to the blanks carries to the first
// other byte, so the followers come out one bit each, in the codes' order
// (FindFollowers). A code whose blanks run past both blocks has none, nor
// do those after it; a block without them has none at all.
struct Followers {
  std::uint64_t at, atNext;          // the followers, in the block and in the next
  std::uint64_t codes, codesNext;    // where a code stands (IsCodeAt)
  std::uint64_t unsure, unsureNext;  // a CR or the end mark: DecideFully's
};
// blanks, blanksNext: of both blocks; codes: the codes of the first that
// are decided with their followers.
inline void FindFollowers(Followers& f, std::uint64_t blanks, std::uint64_t blanksNext,
                          std::uint64_t codes) {
  // A code's end, four bytes on: the blanks' first place or the follower.
  std::uint64_t low = blanks + (codes << 4);
  std::uint64_t high = blanksNext + (codes >> 60) + std::uint64_t{low < blanks};
  f.at = low & ~blanks;
  f.atNext = high & ~blanksNext;
}

// The code of a block at q, the next of the followers its own (taken
// here), decided as DecideBefore decides it. Returns false, the colours
// unchanged, where DecideFully must: a line end or the end mark follows,
// no follower is known, or a code that may move is followed right away by
// another. The half is chosen by value, not by an index, so the followers
// stay in registers.
inline bool DecideFollowed(Followers& fl, const char* block, const char* q, bool forge,
                           std::uint16_t& current, std::uint16_t& previous, Fate& fate) {
  bool here = fl.at != 0;
  std::uint64_t word = here ? fl.at : fl.atNext;
  if (word == 0) return false;
  int place = __builtin_ctzll(word);
  std::uint64_t rest = word & (word - 1);
  fl.at = here ? rest : 0;
  fl.atNext = here ? fl.atNext : rest;
  unsigned isCode = static_cast<unsigned>((here ? fl.codes : fl.codesNext) >> place & 1);
  unsigned unsure = static_cast<unsigned>((here ? fl.unsure : fl.unsureNext) >> place & 1);
  const char* follower = block + (here ? 0 : kBlock) + place;
  return DecideCommon(PairAt(q + 2), isCode, PairAt(follower + 2), unsigned{follower != q + 4},
                      unsure, forge, current, previous, fate);
}

// The codes of a block decided one after the other, as the scalar walk
// does, "@X00" and "@XFF" included; the codes left out go to drop. Those
// that may stay open (open) are decided with their followers, which are
// theirs alone. Before a code after a place of unknown (an ESC, a code in
// lower case or one that closes a macro) no colour is known. Returns false,
// the scan unchanged, when a code is left to the byte-wise scanner.
inline bool DecideCodes(const char* p, std::uint64_t codes, std::uint64_t open,
                        std::uint64_t unknown, std::uint64_t joining, Followers& fl,
                        BlockScan& scan, std::uint64_t& drop) {
  std::uint16_t current = scan.current, previous = scan.previous;
  drop = 0;
  for (std::uint64_t m = codes; m != 0; m &= m - 1) {
    int i = __builtin_ctzll(m);
    std::uint64_t before = unknown & ((m & (~m + 1)) - 1);
    current = before != 0 ? kNoPair : current;
    unknown &= ~before;
    bool forge = (joining >> i & 1) != 0;
    if ((open >> i & 1) != 0) {
      Fate fate;
      if (!DecideFollowed(fl, p, p + i, forge, current, previous, fate)) {
        fate = DecideOpen(p + i, ReachFrom(p), forge, current, previous);
        if (fate == Fate::Scanner || fate == Fate::Moves) return false;  // moving is the walk's
      }
      drop |= std::uint64_t{fate == Fate::Goes} << i;
      continue;
    }
    std::uint16_t code = PairAt(p + i + 2);
    if (SavesOrRestores(code)) {
      WriteColor(current, previous, code);
      continue;
    }
    // Whether a code repeats the colour follows no pattern: the outcome is
    // reckoned, not branched on.
    unsigned changes = (code != current) | unsigned{forge};
    std::uint16_t keep = static_cast<std::uint16_t>(-changes);
    previous = static_cast<std::uint16_t>((previous & ~keep) | (current & keep));
    drop |= std::uint64_t{changes ^ 1u} << i;
    current = code;
  }
  scan.current = unknown != 0 ? kNoPair : current;
  scan.previous = previous;
  return true;
}

}  // namespace filter
