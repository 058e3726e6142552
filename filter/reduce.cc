// The reduction of colour codes.
//
// Every code is first "undecided": whether it can be left out depends on
// what follows it on its line (blanks, then perhaps another code), and that
// can lie in the next piece or a million blanks away. So the scanner keeps
// the undecided code and a count of the blanks after it, never the blanks
// themselves, and decides when the first other byte, a following code or
// the line end arrives. A code that was written and still ends the line is
// held back too, because a line-ending code moves to the front of the next
// line. Where displayers read the bytes differently (an escape sequence, a
// code in lower case, an '@' that may begin a macro) the byte-wise scanner
// takes them, and the colour after them is not known.
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
// An x86 processor without AVX-512 nearly always has AVX2 and BMI2: the
// walk's masks of a block are then found 32 bytes at a time, in a copy of
// the walk compiled for them (the rest of the program runs on any x86-64).
#define KROMT_WIDE_MASKS 1
#define KROMT_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define KROMT_LOADER_FEATURES 1
#endif
#endif
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "filter/block_kernel.h"
#include "filter/code_bytes.h"
#include "filter/filter.h"

namespace filter {
namespace {

constexpr Color kNone{};

void RememberTail(ColorCodeFilter& f, const char* bytes, std::size_t n) {
  if (n >= 3) {
    std::memcpy(f.tail, bytes + n - 3, 3);
    f.tailLength = 3;
    return;
  }
  char joined[6];
  std::memcpy(joined, f.tail, f.tailLength);
  std::memcpy(joined + f.tailLength, bytes, n);
  std::size_t total = f.tailLength + n;
  std::size_t keep = total < 3 ? total : 3;
  std::memcpy(f.tail, joined + total - keep, keep);
  f.tailLength = static_cast<std::uint8_t>(keep);
}

void WriteCodeBytes(platform::TextOut& out, Color c) {
  const char code[4] = {'@', 'X', c.background, c.foreground};
  platform::WriteTextOut(out, std::string_view(code, 4));
}

// Whatever is appended to the line goes after a held code, which therefore
// no longer ends the line and is written.
void ReleaseHeld(ColorCodeFilter& f, platform::TextOut& out) {
  if (f.held == kNone) return;
  WriteCodeBytes(out, f.held);
  f.held = kNone;
}

void Append(ColorCodeFilter& f, platform::TextOut& out, const char* bytes, std::size_t n) {
  if (n == 0) return;
  ReleaseHeld(f, out);
  platform::WriteTextOut(out, std::string_view(bytes, n));
  RememberTail(f, bytes, n);
}

void AppendBlanks(ColorCodeFilter& f, platform::TextOut& out, std::uint64_t n) {
  if (n == 0) return;
  ReleaseHeld(f, out);
  platform::WriteRepeated(out, ' ', n);
  const char blanks[3] = {' ', ' ', ' '};
  RememberTail(f, blanks, n < 3 ? static_cast<std::size_t>(n) : 3);
}

void SetColors(ColorCodeFilter& f, Color c);

void WriteCode(ColorCodeFilter& f, platform::TextOut& out, Color c) {
  ReleaseHeld(f, out);
  f.held = c;
  const char code[3] = {'X', c.background, c.foreground};
  RememberTail(f, code, 3);
  SetColors(f, c);
}

// Leaving a code out must not join its neighbours into a code that was not
// there (EndsLikeACodeStart).
bool DroppingWouldForge(const ColorCodeFilter& f) {
  return EndsLikeACodeStart(f.tail, f.tailLength);
}

// The same, for a code at `at` with the reduced line so far ending in the
// tail and then the bytes from run to at.
bool DroppingWouldForgeAt(const ColorCodeFilter& f, const char* run, const char* at) {
  std::size_t k = static_cast<std::size_t>(at - run);
  if (k >= 3) return EndsLikeACodeStart(at - 3, 3);
  char t[6];
  std::memcpy(t, f.tail, f.tailLength);
  std::memcpy(t + f.tailLength, run, k);
  return EndsLikeACodeStart(t, f.tailLength + k);
}

void SetColors(ColorCodeFilter& f, Color c) {
  std::uint16_t current = PairOf(f.currentColor), previous = PairOf(f.previousColor);
  WriteColor(current, previous, PairOf(c));
  f.currentColor = ColorOf(current);
  f.previousColor = ColorOf(previous);
}

bool SupersededNow(const ColorCodeFilter& f, Color code, const Color* follower) {
  return follower != nullptr &&
         Superseded(PairOf(f.currentColor), PairOf(code), PairOf(*follower), f.blanks != 0);
}

// Decides the undecided code, now that what follows it is known: a code
// (follower) or anything else (nullptr). The blanks after it go out next.
void Decide(ColorCodeFilter& f, platform::TextOut& out, const Color* follower) {
  Color code = f.undecided;
  f.undecided = kNone;
  bool changes = SavesOrRestores(PairOf(code)) || code != f.currentColor;
  bool needed = !SupersededNow(f, code, follower) && changes;
  if (needed || DroppingWouldForge(f)) WriteCode(f, out, code);
  AppendBlanks(f, out, f.blanks);
  f.blanks = 0;
}

// Whether the bytes from an '@' that starts no code on are a macro's name
// so far: a code there may close the macro.
bool NamesSoFar(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsMacroNameByte(bytes[i])) return false;
  }
  return true;
}

// The start of a possible code turned out to be text: its '@' starts no
// code, so a macro may have begun there.
void AppendPartial(ColorCodeFilter& f, platform::TextOut& out) {
  if (f.partialLength == 0) return;
  Append(f, out, f.partial, f.partialLength);
  f.macroOpen = NamesSoFar(f.partial + 1, f.partialLength - 1u);
  f.partialLength = 0;
}

// Text after which the colour in force is not known: an escape sequence,
// a code in lower case, a code that may close a macro.
void AppendUnknowable(ColorCodeFilter& f, platform::TextOut& out, const char* bytes,
                      std::size_t n) {
  if (f.undecided != kNone) Decide(f, out, nullptr);
  AppendPartial(f, out);
  Append(f, out, bytes, n);
  f.currentColor = kNone;
  f.macroOpen = false;
}

// A whole code: a code in lower case stays as text; a code whose '@' may
// close a macro stays as it is; any other code waits for what follows it.
void CompleteCode(ColorCodeFilter& f, platform::TextOut& out, const char form[4]) {
  if (!IsCodeAt(form) || f.macroOpen) {
    AppendUnknowable(f, out, form, 4);
    return;
  }
  Color code{form[2], form[3]};
  if (f.undecided != kNone) Decide(f, out, &code);
  f.undecided = code;
}

// Feeds one byte to the start of a possible code, in any case. Returns true
// when the byte was taken (the code grew or is complete); false when the
// bytes so far are ordinary text and the byte must be looked at afresh.
bool GrowPartial(ColorCodeFilter& f, platform::TextOut& out, char b) {
  bool fits = f.partialLength == 1 ? IsAnyCaseX(b) : IsAnyCaseDigit(b);
  if (!fits) {
    if (f.undecided != kNone) Decide(f, out, nullptr);
    AppendPartial(f, out);
    return false;
  }
  if (f.partialLength < 3) {
    f.partial[f.partialLength++] = b;
    return true;
  }
  const char form[4] = {f.partial[0], f.partial[1], f.partial[2], b};
  f.partialLength = 0;
  CompleteCode(f, out, form);
  return true;
}

void StartLine(ColorCodeFilter& f, platform::TextOut& out) {
  if (f.lineEndOwed) platform::WriteLineEnd(out);
  f.lineEndOwed = false;
  f.lineOpen = true;
  ++f.lineCount;
  f.tailLength = 0;
  // A code carried from the line before stands at the front of this one.
  f.undecided = f.pendingCode;
  f.pendingCode = kNone;
}

// Nothing undecided and no macro begun: ordinary text goes straight through.
bool Settled(const ColorCodeFilter& f) {
  return f.partialLength == 0 && f.undecided == kNone && !f.macroOpen;
}

// The end mark and ESC differ in their lowest bit alone, so one compare
// finds both where bytes are compared many at a time.
static_assert(sizeof kSpecialSet == 5 && IsSpecial('@') && IsSpecial('\r') &&
              IsSpecial(platform::kEndMark) && IsSpecial(kEscape) &&
              (platform::kEndMark | 1) == kEscape && (kEscape & 1) == 1);

#if defined(__SSE2__)
// One bit for each byte of kSpecialSet among the 16 bytes at p.
__m128i SpecialHits16(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  __m128i marks = is(_mm_or_si128(v, _mm_set1_epi8(1)), kEscape);
  return _mm_or_si128(_mm_or_si128(is(v, '@'), is(v, '\r')), marks);
}
unsigned SpecialBits16(const char* p) {
  return static_cast<unsigned>(_mm_movemask_epi8(SpecialHits16(p)));
}
#elif defined(__aarch64__)
// The bytes of kSpecialSet differ in their low four bits: a table indexed
// by them holds the one byte of the set that has them (elsewhere a byte
// with other low bits), and a byte is special when it equals its entry.
struct NibbleTable {
  std::uint8_t of[16];
};
constexpr NibbleTable SpecialByNibble() {
  NibbleTable t{};
  for (int i = 0; i < 16; ++i) t.of[i] = static_cast<std::uint8_t>(i ^ 1);
  for (const char* c = kSpecialSet; *c != 0; ++c) t.of[*c & 0xF] = static_cast<std::uint8_t>(*c);
  return t;
}
constexpr NibbleTable kSpecialByNibble = SpecialByNibble();
constexpr bool EveryByteHasItsNibble() {
  for (const char* c = kSpecialSet; *c != 0; ++c) {
    if (kSpecialByNibble.of[*c & 0xF] != static_cast<std::uint8_t>(*c)) return false;
  }
  return true;
}
static_assert(EveryByteHasItsNibble());

// 0xFF in each lane of the 16 bytes at p that is in kSpecialSet.
uint8x16_t SpecialLanes(const char* p) {
  uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
  uint8x16_t entry = vqtbl1q_u8(vld1q_u8(kSpecialByNibble.of), vandq_u8(v, vdupq_n_u8(0xF)));
  return vceqq_u8(entry, v);
}
#endif

// The first byte of kSpecialSet at or after p: the only bytes that can make
// a difference. Sixteen at a time where the processor can.
const char* NextSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    unsigned mask = SpecialBits16(p);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#elif defined(__aarch64__)
  while (end - p >= 16) {
    // Four bits for each lane, narrowed from its sixteen.
    uint8x8_t narrow = vshrn_n_u16(vreinterpretq_u16_u8(SpecialLanes(p)), 4);
    std::uint64_t nibbles = vget_lane_u64(vreinterpret_u64_u8(narrow), 0);
    if (nibbles != 0) return p + (__builtin_ctzll(nibbles) >> 2);
    p += 16;
  }
#endif
  while (p < end && !IsSpecial(*p)) ++p;
  return p;
}

// What the scanner makes of an '@' while nothing is undecided. A code
// followed by ordinary text cannot be superseded, so it can be decided on
// the spot. A code followed by a blank, an '@' or the line end, one cut by
// the end of the piece, and an '@' that may start a macro or a code in
// lower case (AtMayMatter) are left to the byte-wise scanner.
enum class AtSign { Plain, CodeBeforeText, Undecidable };
AtSign Classify(const char* at, const char* end) {
  std::ptrdiff_t have = end - at;
  if (have >= 4 && !IsCodeAt(at) && !AtMayMatter(at)) return AtSign::Plain;
  if (have < 5 || !IsCodeAt(at)) return AtSign::Undecidable;
  return LeavesCodeOpen(at[4]) ? AtSign::Undecidable : AtSign::CodeBeforeText;
}

// --- the fast path --------------------------------------------------------
//
// Most of a file is settled text with codes followed by ordinary text. This
// path reduces it straight into the output buffer. It finds the bytes of
// kSpecialSet among 64 at once and walks their bits, so the search for the
// next code is not a chain of loads, each waiting for the one before, and
// its end is not a branch mispredicted at every code. Text between codes is
// stored 16 bytes at a time and a code always, and the output advances only
// over what stays, so a code is left out by not advancing, without a branch
// on the outcome. The colour is kept in locals because every byte stored
// through a char pointer could otherwise be the filter's own state and
// force it to be read again. It works in a window that leaves kSlack bytes
// of the input and of the buffer's room unused, so whole blocks can be read
// and stored without a bounds check. A long run of text that stays as it is
// ends the window and goes out from the input itself: copying it into the
// buffer first would cost plain text as much as scanning it.

constexpr std::size_t kSlack = 64;
constexpr std::size_t kMinRoom = 4096;  // less free room is written out first
// A block kernel reads a whole block past the one it decides.
static_assert(kSlack >= kBlock && kMinRoom >= 2 * kSlack);

#if !defined(__SSE2__) && !defined(__aarch64__)
// Without vector compares, eight bytes at a time as one number.
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
// The high bit of each byte of x that is c, and no other bit: a byte's sum
// never carries into the next.
std::uint64_t BytesOf(std::uint64_t x, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::uint64_t t = x ^ (kEveryByte * static_cast<std::uint8_t>(c));
  return ~(((t & kLow7) + kLow7) | t) & ~kLow7;
}
// The high bit of each byte of kSpecialSet among the eight bytes of x.
std::uint64_t SpecialBytes8(std::uint64_t x) {
  return BytesOf(x, '@') | BytesOf(x, '\r') | BytesOf(x | kEveryByte, kEscape);
}
#endif

// One bit for each byte of kSpecialSet among the kBlock bytes at p, the
// first byte lowest, and how many they are where a dense block is marked
// (MarkDense; elsewhere 0).
struct Specials {
  std::uint64_t bits;
  unsigned count;
};
Specials SpecialsOf(const char* p) {
  Specials specials{0, 0};
#if defined(__SSE2__)
  // Each hit is a byte of all ones, so subtracting the hits counts them
  // (four at most in a byte), and a sum of differences adds the counts up.
  __m128i counts = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    __m128i hits = SpecialHits16(p + 16 * i);
    specials.bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << (16 * i);
    counts = _mm_sub_epi8(counts, hits);
  }
  __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  specials.count =
      static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#elif defined(__aarch64__)
  // Each lane weighted by its place among eight, then added up in pairs
  // three times: byte k holds the bits of bytes 8k to 8k + 7.
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t lanes[4];
  for (int i = 0; i < 4; ++i) lanes[i] = vandq_u8(SpecialLanes(p + 16 * i), weights);
  uint8x16_t sums = vpaddq_u8(vpaddq_u8(lanes[0], lanes[1]), vpaddq_u8(lanes[2], lanes[3]));
  sums = vpaddq_u8(sums, sums);
  specials.bits = vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
#else
  // Each byte's high bit lands in the top byte, in the bytes' order, and
  // no two bits of the product meet.
  for (int i = 0; i < kBlock; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, p + i, 8);
    if constexpr (std::endian::native == std::endian::big) eight = __builtin_bswap64(eight);
    std::uint64_t hits = SpecialBytes8(eight) >> 7;
    specials.bits |= (hits * 0x0102040810204080u) >> 56 << i;
  }
#endif
  return specials;
}

// How many CRs the kBlock bytes at p hold where every special byte among
// them is a CR that a LF follows; -1 where another is among them.
int LineEndsOnly(const char* p) {
#if defined(__SSE2__)
  __m128i other = _mm_setzero_si128(), ends = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const char* at = p + 16 * i;
    __m128i cr =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8('\r'));
    __m128i lf = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)),
                                _mm_set1_epi8('\n'));
    other = _mm_or_si128(other, _mm_andnot_si128(_mm_and_si128(cr, lf), SpecialHits16(at)));
    ends = _mm_sub_epi8(ends, cr);
  }
  if (_mm_movemask_epi8(other) != 0) return -1;
  __m128i sums = _mm_sad_epu8(ends, _mm_setzero_si128());
  return _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8)));
#elif defined(__aarch64__)
  uint8x16_t other = vdupq_n_u8(0), ends = vdupq_n_u8(0);
  for (int i = 0; i < 4; ++i) {
    const char* at = p + 16 * i;
    uint8x16_t cr = vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(at)), vdupq_n_u8('\r'));
    uint8x16_t lf =
        vceqq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(at + 1)), vdupq_n_u8('\n'));
    other = vorrq_u8(other, vbicq_u8(SpecialLanes(at), vandq_u8(cr, lf)));
    ends = vsubq_u8(ends, cr);
  }
  if (vmaxvq_u8(other) != 0) return -1;
  return vaddvq_u8(ends);
#else
  std::uint64_t other = 0, ends = 0;
  for (int i = 0; i < kBlock; i += 8) {
    std::uint64_t eight, next;
    std::memcpy(&eight, p + i, 8);
    std::memcpy(&next, p + i + 1, 8);
    std::uint64_t cr = BytesOf(eight, '\r');
    other |= SpecialBytes8(eight) & ~(cr & BytesOf(next, '\n'));
    ends += cr >> 7;
  }
  if (other != 0) return -1;
  return static_cast<int>((ends * kEveryByte) >> 56);  // the bytes' counts added up
#endif
}

#if defined(KROMT_WIDE_MASKS)
// --- the walk's masks, 32 bytes at a time ------------------------------
//
// The walk's own steps are few instructions a code, so what it pays at
// each block (the compares that find its special bytes and its codes)
// weighs: with AVX2 they take half as many instructions.

// One bit for each of the 32 bytes at v that is c.
KROMT_AVX2 inline std::uint64_t Is32(__m256i v, char c) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}
// The same for the bytes from first on, count of them, a range being a
// signed compare once its first byte is moved to the lowest value.
KROMT_AVX2 inline __m256i In32(__m256i v, char first, int count) {
  __m256i moved = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(-128 - first)));
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + count)), moved);
}
// A code's digits (IsCodeDigit).
KROMT_AVX2 inline std::uint64_t Digits32(__m256i v) {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_or_si256(In32(v, '0', 10), In32(v, 'A', 6))));
}
KROMT_AVX2 inline __m256i Load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The bits of a block from its two halves.
constexpr std::uint64_t Halves(std::uint64_t low, std::uint64_t high) { return low | high << 32; }
// The classes k places on, those past the block from the next.
constexpr std::uint64_t On(std::uint64_t bits, std::uint64_t beyond, int k) {
  return bits >> k | beyond << (64 - k);
}

// SpecialsOf, 32 bytes at a time.
KROMT_AVX2 inline std::uint64_t Specials32(__m256i v) {
  __m256i marks = _mm256_or_si256(v, _mm256_set1_epi8(1));
  return Is32(v, '@') | Is32(v, '\r') | Is32(marks, kEscape);
}
KROMT_AVX2 inline Specials WideSpecialsOf(const char* p) {
  std::uint64_t bits = Halves(Specials32(Load32(p)), Specials32(Load32(p + 32)));
  return {bits, static_cast<unsigned>(__builtin_popcountll(bits))};
}

// A block's codes and its line ends that change nothing (IsPlainLineEnd),
// from the classes of its bytes and of the three after it.
struct CodesAndEnds {
  std::uint64_t codes, plainEnds;
};
KROMT_AVX2 inline CodesAndEnds WideCodesOf(const char* p) {
  __m256i v0 = Load32(p), v1 = Load32(p + 32), next = Load32(p + kBlock);
  std::uint64_t at = Halves(Is32(v0, '@'), Is32(v1, '@'));
  std::uint64_t x = Halves(Is32(v0, 'X'), Is32(v1, 'X'));
  std::uint64_t digit = Halves(Digits32(v0), Digits32(v1));
  std::uint64_t cr = Halves(Is32(v0, '\r'), Is32(v1, '\r'));
  std::uint64_t lf = Halves(Is32(v0, '\n'), Is32(v1, '\n'));
  std::uint64_t mark = Halves(Is32(v0, platform::kEndMark), Is32(v1, platform::kEndMark));
  std::uint64_t nextX = Is32(next, 'X'), nextDigit = Digits32(next);
  std::uint64_t nextLf = Is32(next, '\n'), nextMark = Is32(next, platform::kEndMark);
  return {at & On(x, nextX, 1) & On(digit, nextDigit, 2) & On(digit, nextDigit, 3),
          cr & On(lf, nextLf, 1) & ~On(mark, nextMark, 2)};
}

// LineEndsOnly, 32 bytes at a time.
KROMT_AVX2 inline int WideLineEndsOnly(const char* p) {
  __m256i other = _mm256_setzero_si256();
  std::uint64_t ends = 0;
  for (int i = 0; i < kBlock; i += 32) {
    __m256i v = Load32(p + i);
    __m256i cr = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'));
    __m256i lf = _mm256_cmpeq_epi8(Load32(p + i + 1), _mm256_set1_epi8('\n'));
    __m256i marks =
        _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(1)), _mm256_set1_epi8(kEscape));
    __m256i specials =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('@')), cr), marks);
    other = _mm256_or_si256(other, _mm256_andnot_si256(_mm256_and_si256(cr, lf), specials));
    ends |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_epi8(cr))} << i;
  }
  if (_mm256_testz_si256(other, other) == 0) return -1;
  return __builtin_popcountll(ends);
}
#endif

// The first block at or after `block` that holds a special byte other than
// a line end that changes nothing, or the first that ends past stop; the
// line ends passed are counted. Text without codes is nearly all such
// blocks, and a run writes it straight from the input after the scan, so
// the scan's time adds to the write's: a block's compares are tested at
// once. An end mark right past a block, after a CR LF at its end, is the
// walk's to take.
template <bool kWide>
[[gnu::always_inline]] inline const char* SkipPlainBlocks(const char* block, const char* stop,
                                                          std::int64_t& lines) {
  for (; stop - block >= kBlock; block += kBlock) {
#if defined(KROMT_WIDE_MASKS)
    int ends = kWide ? WideLineEndsOnly(block) : LineEndsOnly(block);
#else
    int ends = LineEndsOnly(block);
#endif
    if (ends < 0 || block[kBlock] == platform::kEndMark ||
        block[kBlock + 1] == platform::kEndMark) {
      break;
    }
    lines += ends;
  }
  return block;
}

// Copies the text from `from` to `to` to o and returns its end there. It
// stores 16 bytes at a time, at least once, so up to 15 bytes past the end
// land in the slack (and are overwritten by what follows).
char* CopyRun(char* o, const char* from, const char* to) {
  std::ptrdiff_t n = to - from;
  std::memcpy(o, from, 16);
  for (std::ptrdiff_t i = 16; i < n; i += 16) std::memcpy(o + i, from + i, 16);
  return o + n;
}

// Whether a byte leaves a code before it open (LeavesCodeOpen), looked up
// in one step and without a branch: input dense with codes pays for every
// step taken at each code.
struct OpenTable {
  bool of[256];
};
constexpr OpenTable MakeOpenTable() {
  OpenTable table{};
  for (int i = 0; i < 256; ++i) table.of[i] = LeavesCodeOpen(static_cast<char>(i));
  return table;
}
constexpr OpenTable kOpens = MakeOpenTable();
bool OpensCode(char c) { return kOpens.of[static_cast<unsigned char>(c)]; }

// Whether leaving out a code forges one: the reduced text before it is the
// tail, then the window's output from o0 to o.
bool ForgesInWindow(const ColorCodeFilter& f, const char* o0, const char* o) {
  std::size_t written = static_cast<std::size_t>(o - o0);
  if (written >= 3) return EndsLikeACodeStart(o - 3, 3);
  return DroppingWouldForgeAt(f, o0, o);
}

// A code at q that may stay open, the text before it and its bytes stored
// at o: what follows it after its blanks may supersede it. Returns its
// fate: Moves where its CR LF went out before it (that line end taken);
// Scanner where the byte-wise scanner must take it, from q on.
[[gnu::always_inline]] inline Fate TakeOpenCode(const char* q, const char* reach, bool forge,
                                                const char*& from, char*& o, std::uint16_t& current,
                                                std::uint16_t& previous) {
  Fate fate = DecideBefore(PairAt(q + 2), q + 4, reach, forge, current, previous);
  if (__builtin_expect(fate == Fate::Moves, 0)) {
    fate = DecideMoved(q, reach, current, previous);
    if (fate == Fate::Scanner) return fate;
    // Its CR LF goes out before it, and is taken here.
    std::memcpy(o, q + 4, 2);
    std::memcpy(o + 2, q, 4);
    o += 2 + 4 * (fate == Fate::Stays);
    from = q + 6;
    return Fate::Moves;
  }
  o += 4 * (fate == Fate::Stays);
  return fate;
}

struct Window {
  const char* p;               // where scanning goes on
  const char* stop;            // no block of kBlock bytes reaches past this
  char* o0;                    // where the window's output began
  char* o;                     // where it goes on
  std::string_view unchanged;  // input text to write after the output, not copied into it
};

#if defined(__SSE2__)
// One bit for each macro name byte among the 16 bytes at p: the vector form
// of IsMacroNameByte ('A' to 'Z', '0' to '9', ':'), a range being a signed
// compare once its first byte is moved to the lowest value.
unsigned NameBits16(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto in = [v](char first, int count) {
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - first)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  __m128i names =
      _mm_or_si128(_mm_or_si128(in('A', 26), in('0', 10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
  return static_cast<unsigned>(_mm_movemask_epi8(names));
}
#endif

// The first byte at or after p that is not a macro's name byte, or reach.
// Sixteen at a time where the processor can: after an '@' a name runs from
// none to many bytes, and a loop would mispredict its end at most of them.
const char* NameEnd(const char* p, const char* reach) {
#if defined(__SSE2__)
  while (reach - p >= 16) {
    unsigned names = NameBits16(p);
    if (names != 0xFFFF) return p + __builtin_ctz(~names);
    p += 16;
  }
#endif
  while (p < reach && IsMacroNameByte(*p)) ++p;
  return p;
}

#if defined(__SSE2__)
// What the special bytes of a dense block are to the walk, one bit for
// each: the codes it decides, what makes the colour after it unknown (an
// ESC, a code in lower case, a code that closes a macro) and where it
// stops to look (CR, Ctrl-Z).
struct Marks {
  std::uint64_t codes, unknowable, stops;
  std::uint64_t joins;  // where the bytes before end like a code's start (from the fourth on)
  std::uint64_t exact;  // every code (IsCodeAt), those that close a macro too
};

// The places in the block where a name after an '@' that starts no code
// (plain) ends, there or in a block before (nameEnd, left at the last):
// a code there closes a macro.
std::uint64_t ClosingCodes(const char* block, std::uint64_t plain, const char* reach,
                           const char*& nameEnd) {
  auto bitAt = [block](const char* end) {
    std::uint64_t offset = static_cast<std::uint64_t>(end - block);
    return offset < kBlock ? std::uint64_t{1} << offset : 0;
  };
  std::uint64_t closing = nameEnd != nullptr && nameEnd >= block ? bitAt(nameEnd) : 0;
  for (std::uint64_t m = plain; m != 0; m &= m - 1) {
    nameEnd = NameEnd(block + __builtin_ctzll(m) + 1, reach);
    closing |= bitAt(nameEnd);
  }
  return closing;
}

// A block with this many special bytes or more is marked whole (MarkDense):
// dense with codes and near-codes, whose kinds follow no pattern.
constexpr unsigned kDenseBlock = 12;

// How many bits are set, reckoned in place: without a popcount instruction
// in the processor's baseline the compiler calls a library function.
unsigned CountBits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// For each class MarkDense needs ('@', ESC, 'X', 'X' or 'x', a digit, a
// digit in any case), one bit for each of the 16 bytes at p in it.
struct Classes16 {
  unsigned at, escape, x, anyX, digit, anyDigit;
};
Classes16 ClassesAt(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto in = [v](char first, int count) {  // as in NameBits16
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - first)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  __m128i digit = _mm_or_si128(in('0', 10), in('A', 6));
  return {bits(is('@')), bits(is(kEscape)),
          bits(is('X')), bits(_mm_or_si128(is('X'), is('x'))),
          bits(digit),   bits(_mm_or_si128(digit, in('a', 6)))};
}

// The marks of a dense block from its bytes' classes (IsCodeAt,
// IsAnyCaseCodeAt for every place at once), the three bytes after it
// included; the names after '@'s that start no code are measured one by one.
[[gnu::always_inline]] inline Marks MarkDense(const char* block, std::uint64_t specials,
                                              const char* reach, const char*& nameEnd) {
  std::uint64_t at = 0, escape = 0, x = 0, anyX = 0, digit = 0, anyDigit = 0;
  for (int i = 0; i < 4; ++i) {
    Classes16 c = ClassesAt(block + 16 * i);
    at |= std::uint64_t{c.at} << (16 * i);
    escape |= std::uint64_t{c.escape} << (16 * i);
    x |= std::uint64_t{c.x} << (16 * i);
    anyX |= std::uint64_t{c.anyX} << (16 * i);
    digit |= std::uint64_t{c.digit} << (16 * i);
    anyDigit |= std::uint64_t{c.anyDigit} << (16 * i);
  }
  Classes16 next = ClassesAt(block + kBlock);
  auto after = [](std::uint64_t bits, unsigned beyond, int k) {
    return (bits >> k) | (std::uint64_t{beyond} << (64 - k));
  };
  std::uint64_t code =
      at & after(x, next.x, 1) & after(digit, next.digit, 2) & after(digit, next.digit, 3);
  std::uint64_t any = at & after(anyX, next.anyX, 1) & after(anyDigit, next.anyDigit, 2) &
                      after(anyDigit, next.anyDigit, 3);
  std::uint64_t closing = ClosingCodes(block, at & ~any, reach, nameEnd) & any;
  // As EndsLikeACodeStart3 on the three bytes before each place.
  std::uint64_t joins =
      (at << 1) | ((at << 2) & (anyX << 1)) | ((at << 3) & (anyX << 2) & (anyDigit << 1));
  return {code & ~closing, (any & ~code) | closing | escape, specials & ~at & ~escape, joins, code};
}

// One bit for each code among the bytes of a block. Each test reads the
// bytes again from one to three on, so a code's parts line up with where
// it starts.
std::uint64_t CodesOf(const char* block) {
  auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto in = [](__m128i v, char first, int count) {  // as in NameBits16
    __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - first)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  auto digit = [in](__m128i v) { return _mm_or_si128(in(v, '0', 10), in(v, 'A', 6)); };
  std::uint64_t codes = 0;
  for (int i = 0; i < 4; ++i) {
    const char* p = block + 16 * i;
    __m128i code = _mm_and_si128(_mm_and_si128(is(load(p), '@'), is(load(p + 1), 'X')),
                                 _mm_and_si128(digit(load(p + 2)), digit(load(p + 3))));
    codes |= static_cast<std::uint64_t>(_mm_movemask_epi8(code)) << (16 * i);
  }
  return codes;
}

// One bit for each blank and for each CR or end mark among the 16 bytes at p.
void BlanksAndEnds16(const char* p, std::uint64_t& blanks, std::uint64_t& ends, int at) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  auto bits = [at](__m128i m) {
    return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(m))} << at;
  };
  blanks |= bits(is(' '));
  ends |= bits(_mm_or_si128(is('\r'), is(platform::kEndMark)));
}

// The followers of the codes of a dense block (Marks); the bytes up to 67
// past the next block are read.
Followers FollowersOf(const char* block, const Marks& marks) {
  Followers f{0, 0, marks.exact, CodesOf(block + kBlock), 0, 0};
  std::uint64_t blanks = 0, blanksNext = 0;
  for (int i = 0; i < 4; ++i) {
    BlanksAndEnds16(block + 16 * i, blanks, f.unsure, 16 * i);
    BlanksAndEnds16(block + kBlock + 16 * i, blanksNext, f.unsureNext, 16 * i);
  }
  FindFollowers(f, blanks, blanksNext, marks.codes);
  return f;
}

// Whether the walk can take a block code by code (TakeCodes): its only
// special bytes are codes and line ends that change nothing, and leaving
// out a code joins nothing into a code: no '@' stands in the three bytes
// before a code of the block but one before the block. The first code
// follows no run long enough to go out from the input. CodesMayGo: the
// tests but the first; CodesOnly: all of them, returning the count of line
// ends, or -1.
bool CodesMayGo(std::uint64_t codes, const char* block, const char* from, const char* start) {
  if (codes == 0) return false;
  if (block + __builtin_ctzll(codes) - from >= kLongRun) return false;
  // Whether a code stands in the first three bytes follows no pattern, so
  // the test is reckoned whole.
  unsigned early = (codes & 7) != 0;
  if (block - start < 3) return early == 0;
  return (early & (unsigned{block[-1] == '@'} | unsigned{block[-2] == '@'} |
                   unsigned{block[-3] == '@'})) == 0;
}
int CodesOnly(std::uint64_t codes, std::uint64_t specials, const char* block, const char* from,
              const char* start) {
  if (!CodesMayGo(codes, block, from, start)) return -1;
  int lines = 0;
  for (std::uint64_t rest = specials & ~codes; rest != 0; rest &= rest - 1, ++lines) {
    if (!IsPlainLineEnd(block + __builtin_ctzll(rest))) return -1;
  }
  return lines;
}

// The walk's step for a code that may stay open (TakeOpenCode), out of
// line and on values, for TakeCodes: inlined, the many values the step
// needs kept the loop's own on the stack at every code, and most codes
// there are followed by text.
struct OpenStep {
  const char* from;
  char* o;
  std::uint16_t current, previous;
  Fate fate;
};
[[gnu::noinline]] OpenStep TakeOpenCodeApart(const char* q, const char* reach, const char* from,
                                             char* o, unsigned current, unsigned previous) {
  OpenStep step{from, o, static_cast<std::uint16_t>(current), static_cast<std::uint16_t>(previous),
                Fate::Stays};
  step.fate = TakeOpenCode(q, reach, false, step.from, step.o, step.current, step.previous);
  return step;
}

// Reduces the codes of a block that holds nothing else (CodesOnly) into
// the output at o; ends: its line ends, counted in lines already. A code
// followed by text is left out exactly when it repeats the colour in force:
// the text before it and the code are stored, and the output advances over
// the code only when it stays, without a branch on the outcome; a code
// that may stay open is the walk's own step (TakeOpenCodeApart). Returns the
// code the byte-wise scanner must take, the line ends from it on uncounted
// again, or null.
[[gnu::always_inline]] inline const char* TakeCodes(std::uint64_t codes, std::uint64_t ends,
                                                    const char* block, const char* reach,
                                                    const char*& from, char*& o,
                                                    std::uint16_t& current, std::uint16_t& previous,
                                                    std::int64_t& lines) {
  unsigned now = current, before = previous;
  for (; codes != 0; codes &= codes - 1) {
    const char* q = block + __builtin_ctzll(codes);
    o = CopyRun(o, from, q);
    std::memcpy(o, q, 4);
    from = q + 4;
    if (OpensCode(q[4])) {
      OpenStep step = TakeOpenCodeApart(q, reach, from, o, now, before);
      from = step.from;
      o = step.o;
      now = step.current;
      before = step.previous;
      // A line end past the block is not among those counted.
      lines += step.fate == Fate::Moves && q + 4 >= block + kBlock;
      if (__builtin_expect(step.fate == Fate::Scanner, 0)) {
        from = q;
        lines -= CountBits(ends >> (q - block));
        current = static_cast<std::uint16_t>(now);
        previous = static_cast<std::uint16_t>(before);
        return q;
      }
      continue;
    }
    // A save or a restore (it stays, and no colour is known after it) is
    // rare, so it is tested for apart: the common step is then a compare
    // and a conditional move, each instruction of it paid at every code.
    std::uint16_t code = PairAt(q + 2);
    if (__builtin_expect(SavesOrRestores(code), 0)) {
      before = now;
      now = kNoPair;
      o += 4;
      continue;
    }
    bool changes = code != now;
    before = changes ? now : before;
    now = code;
    o += 4 * changes;
  }
  current = static_cast<std::uint16_t>(now);
  previous = static_cast<std::uint16_t>(before);
  return nullptr;
}
#endif

// A macro's name that runs to where the window ends may go on past it: the
// byte-wise scanner takes it from there. Returns whether it does.
bool OpenNameAtEnd(ColorCodeFilter& f, const char* nameEnd, const char* to) {
  f.macroOpen = nameEnd != nullptr && nameEnd >= to;
  return f.macroOpen;
}

// Reduces one window; returns false when it stopped at a byte the general
// path must take (a code it cannot decide here, a lone CR, a Ctrl-Z, a
// macro's name that goes on past the window). kWide: the block's masks
// are found 32 bytes at a time. The walk is inlined into each of its two
// copies, and so are its larger steps (always_inline), as the compiler
// does for one copy alone: called, they cost each block and each code.
template <bool kWide>
[[gnu::always_inline]] inline bool ReduceWindowOn(ColorCodeFilter& f, Window& w) {
  const char* reach = w.stop + kSlack - 4;  // how far a code's follower is looked for
  // Where the name after the last '@' that starts no code ends: a code
  // there closes a macro (none: no such '@' yet).
  const char* nameEnd = nullptr;
  std::uint16_t current = PairOf(f.currentColor), previous = PairOf(f.previousColor);
  std::int64_t lines = f.lineCount;
  const char* block = w.p;
  const char* from = w.p;  // the input before this is reduced into the output
  const char* to = w.p;    // where the window's text ends
  char* o = w.o;
  bool finished = true;
  const Kernel kernel = ActiveKernel();
  std::uint64_t bits = 0;
  std::uint64_t unknowable = 0;  // of a marked block: see Marks
  bool marked = false;           // the block's bits are its codes and stops
  std::uint64_t joins = 0;       // of a marked block: see Marks
#if defined(__SSE2__)
  Followers followers{};  // of a marked block's codes
#endif
  bool fresh = true;  // a window holds one block at least
  // A kernel that declines the very block it starts at is tried again only
  // after the walk has taken a few blocks alone, more each time: text dense
  // with what only the walk takes would pay for starting it at every block.
  int pause = 0, wait = 0;
  for (;;) {
    if (bits == 0) {
      current = unknowable != 0 ? kNoPair : current;
      unknowable = 0;
      if (!fresh) block += kBlock;
      fresh = false;
      if (block < from) block = from;  // a code ran past the block
      // Where the last block took no code, text without any may follow.
      if (kernel == Kernel::Scalar && block - from >= kBlock) {
        block = SkipPlainBlocks<kWide>(block, w.stop, lines);
      }
      if (w.stop - block < kBlock) {
        to = block;
        finished = !OpenNameAtEnd(f, nameEnd, to);
        break;
      }
      // A kernel takes no macro's name from before it: where one reaches
      // into the block, the walk takes it.
      bool named = nameEnd != nullptr && nameEnd >= block;
      if (kernel != Kernel::Scalar && wait > 0) {
        --wait;
      } else if (kernel != Kernel::Scalar && !named) {
        // The kernel takes blocks until one holds a case for the walk below.
        BlockScan scan{block,   from,     o,     w.p, f.tail, f.tailLength,
                       current, previous, lines, 0,   nullptr};
        BlockStop end = RunBlockKernel(kernel, scan, w.stop);
        pause = scan.block == block ? (pause < 8 ? 2 * pause + 1 : 15) : 0;
        wait = pause;
        f.kernelBlocks += scan.decided;
        block = scan.block;
        from = scan.from;
        o = scan.o;
        current = scan.current;
        previous = scan.previous;
        lines = scan.lines;
        nameEnd = scan.nameEnd != nullptr ? scan.nameEnd : nameEnd;
        if (block < from) block = from;
        if (end != BlockStop::Declined) {
          to = block;
          finished = !OpenNameAtEnd(f, nameEnd, to);
          break;
        }
        ++f.declinedBlocks;
        named = nameEnd != nullptr && nameEnd >= block;
      }
#if defined(KROMT_WIDE_MASKS)
      Specials specials = kWide ? WideSpecialsOf(block) : SpecialsOf(block);
#else
      Specials specials = SpecialsOf(block);
#endif
      bits = specials.bits;
      marked = false;
#if defined(__SSE2__)
      if (specials.count >= kDenseBlock) {
        // Only its codes and stops are walked; what makes the colour unknown
        // is taken where the walk passes it.
        Marks marks = MarkDense(block, bits, reach, nameEnd);
        bits = marks.codes | marks.stops;
        unknowable = marks.unknowable;
        joins = marks.joins;
        marked = true;
        // Past reach no follower counts, and the next block's codes are read whole.
        followers = reach - block >= 2 * kBlock ? FollowersOf(block, marks) : Followers{};
      } else if ((bits & (bits - 1)) != 0 && !named) {
        // A block of two special bytes or more: taken code by code where it can be.
#if defined(KROMT_WIDE_MASKS)
        std::uint64_t codes = 0;
        int ends = -1;
        if constexpr (kWide) {
          CodesAndEnds wide = WideCodesOf(block);
          codes = wide.codes;
          if ((bits & ~codes & ~wide.plainEnds) == 0 && CodesMayGo(codes, block, from, w.p)) {
            ends = __builtin_popcountll(wide.plainEnds);
          }
        } else {
          codes = CodesOf(block);
          ends = CodesOnly(codes, bits, block, from, w.p);
        }
#else
        std::uint64_t codes = CodesOf(block);
        int ends = CodesOnly(codes, bits, block, from, w.p);
#endif
        if (ends >= 0) {
          lines += ends;
          const char* scanner =
              TakeCodes(codes, bits & ~codes, block, reach, from, o, current, previous, lines);
          if (scanner != nullptr) {
            to = scanner;
            finished = false;
            break;
          }
          bits = 0;
        }
      }
#endif
      continue;
    }
    // A code's last three bytes and the LF of a CR LF are never special, so
    // no bit lies in what was already taken.
    const char* q = block + __builtin_ctzll(bits);
    if (unknowable != 0) {
      std::uint64_t before = (bits & (~bits + 1)) - 1;  // the block's places before q
      current = (unknowable & before) != 0 ? kNoPair : current;
      unknowable &= ~before;
    }
    bits &= bits - 1;
    if (IsPlainLineEnd(q)) {
      ++lines;  // the next line has begun, and its CR LF stays in the text
      continue;
    }
    if (*q != '@') {
      if (*q == kEscape) {  // an escape sequence sets colours of its own
        current = kNoPair;
        continue;
      }
      to = q;  // a lone CR or a Ctrl-Z
      finished = false;
      break;
    }
    if (!marked && (q == nameEnd || !IsCodeAt(q))) {
      // Text after which the colour in force is not known: a code that
      // closes a macro, a code in lower case.
      if (IsAnyCaseCodeAt(q)) {
        current = kNoPair;
        continue;
      }
      // Plain text, but a macro may begin here, and a code right after its
      // name closes it.
      nameEnd = NameEnd(q + 1, reach);
      continue;
    }
    if (__builtin_expect(q - from >= kLongRun, 0)) {
      to = q;  // the next window begins at this code
      break;
    }
    o = CopyRun(o, from, q);
    std::memcpy(o, q, 4);
    from = q + 4;
    // Whether the code repeats the colour follows no pattern, nor whether
    // leaving it out would join the bytes before it into a code, so the
    // outcome is reckoned, not branched on. The input before the code
    // stands in for the output (as in Joining, block_kernel.h), so the test
    // waits for no byte just stored; near the window's start the bytes
    // before it lie in the tail.
    bool forge = marked && q - block >= 3 ? (joins >> (q - block) & 1) != 0
                 : q - w.p >= 3           ? EndsLikeACodeStart3(q - 3)
                                          : ForgesInWindow(f, w.o0, o);
    std::uint16_t code = PairAt(q + 2);
#if defined(__SSE2__)
    Fate decided;
    if (marked && DecideFollowed(followers, block, q, forge, current, previous, decided)) {
      o += 4 * (decided == Fate::Stays);
      continue;
    }
#endif
    if (!OpensCode(q[4])) {
      // Followed by text, the code cannot be superseded.
      if (SavesOrRestores(code)) {
        WriteColor(current, previous, code);
        o += 4;
        continue;
      }
      unsigned changes = unsigned{code != current} | unsigned{forge};
      std::uint16_t keep = static_cast<std::uint16_t>(-changes);
      previous = static_cast<std::uint16_t>((previous & ~keep) | (current & keep));
      current = code;
      o += 4 * changes;
      continue;
    }
    Fate fate = TakeOpenCode(q, reach, forge, from, o, current, previous);
    if (__builtin_expect(fate == Fate::Moves, 0)) {
      ++lines;
      if (q + 4 < block + kBlock) bits &= ~(std::uint64_t{1} << (q + 4 - block));
    }
    if (__builtin_expect(fate == Fate::Scanner, 0)) {
      from = to = q;
      finished = false;
      break;
    }
  }
  w.p = to;
  if (to - from >= kLongRun) {
    w.o = o;
    w.unchanged = std::string_view(from, static_cast<std::size_t>(to - from));
  } else {
    w.o = CopyRun(o, from, to);
  }
  f.currentColor = ColorOf(current);
  f.previousColor = ColorOf(previous);
  f.lineCount = lines;
  return finished;
}

#if defined(KROMT_WIDE_MASKS)
// Whether the processor has AVX2, BMI1, BMI2 and POPCNT and the operating
// system saves the AVX registers: from the C library's loader where it
// tells (no cpuid of our own, which under a hypervisor is a trip to the
// host each), else from the compiler's detection.
bool WideMasksRun() {
#if defined(KROMT_LOADER_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
         CPU_FEATURE_ACTIVE(POPCNT);
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
}
bool gWideMasks = WideMasksRun();  // settled once, at start
KROMT_AVX2 bool ReduceWideWindow(ColorCodeFilter& f, Window& w) {
  return ReduceWindowOn<true>(f, w);
}
#endif

bool ReduceWindow(ColorCodeFilter& f, Window& w) {
#if defined(KROMT_WIDE_MASKS)
  if (gWideMasks) return ReduceWideWindow(f, w);
#endif
  return ReduceWindowOn<false>(f, w);
}

// Reduces settled text from p in windows while nothing is held back;
// returns where the general path goes on.
const char* ReduceFast(ColorCodeFilter& f, const char* p, const char* end, platform::TextOut& out) {
  if (f.held != kNone) return p;
  for (;;) {
    std::size_t have = static_cast<std::size_t>(end - p);
    if (have < 2 * kSlack) return p;
    std::size_t room = 0;
    char* o = platform::TextOutRoom(out, kMinRoom, room);
    // The output of a window never outgrows its input.
    std::size_t size = (have < room ? have : room) - kSlack;
    Window w{p, p + size, o, o, {}};
    bool finished = ReduceWindow(f, w);
    std::size_t written = static_cast<std::size_t>(w.o - o);
    if (written > 0) RememberTail(f, o, written);
    platform::CommitTextOut(out, written);
    Append(f, out, w.unchanged.data(), w.unchanged.size());
    p = w.p;
    if (!finished) return p;
  }
}

// Copies ordinary text from p on while nothing is undecided, across line
// ends that change nothing (CR LF with more text after it), up to and
// including the next code that can be decided on the spot, and returns
// where the scanner must look next.
const char* CopySettled(ColorCodeFilter& f, const char* p, const char* end,
                        platform::TextOut& out) {
  p = ReduceFast(f, p, end, out);
  if (f.macroOpen) return p;  // a macro's name goes on from the window
  const char* run = p;
  for (;;) {
    const char* q = NextSpecial(p, end);
    if (end - q > 2 && IsPlainLineEnd(q) && (q > run || f.held == kNone)) {
      ++f.lineCount;  // the next line has begun, and its CR LF stays as it is
      p = q + 2;
      continue;
    }
    if (q == end || *q != '@') {
      Append(f, out, run, static_cast<std::size_t>(q - run));
      return q;
    }
    switch (Classify(q, end)) {
      case AtSign::Plain:
        p = q + 1;
        continue;
      case AtSign::CodeBeforeText: {
        Color code{q[2], q[3]};
        bool stays = SavesOrRestores(PairOf(code)) || code != f.currentColor ||
                     DroppingWouldForgeAt(f, run, q);
        if (stays) SetColors(f, code);
        Append(f, out, run, static_cast<std::size_t>(q + (stays ? 4 : 0) - run));
        // One code at a time here: the text after it may suit the fast path
        // again, and staying here would take it all the way to the next code
        // that cannot be decided, perhaps the whole rest of the file.
        return q + 4;
      }
      case AtSign::Undecidable:
        Append(f, out, run, static_cast<std::size_t>(q - run));
        f.partial[0] = '@';
        f.partialLength = 1;
        return q + 1;
    }
  }
}

// Copies the bytes of a macro's name; the first other byte ends the macro
// unless it is an '@', which may start a code that closes it.
const char* StepMacroName(ColorCodeFilter& f, const char* p, const char* end,
                          platform::TextOut& out) {
  const char* q = p;
  while (q < end && IsMacroNameByte(*q)) ++q;
  Append(f, out, p, static_cast<std::size_t>(q - p));
  if (q == end) return q;
  if (*q == '@') {
    f.partial[0] = '@';
    f.partialLength = 1;
    return q + 1;
  }
  f.macroOpen = false;
  return q;
}

// One step of the byte-wise scanner while something is undecided or a
// macro's name may go on; p is not at a CR, a Ctrl-Z or an ESC.
const char* StepUndecided(ColorCodeFilter& f, const char* p, const char* end,
                          platform::TextOut& out) {
  if (f.partialLength > 0) return GrowPartial(f, out, *p) ? p + 1 : p;
  if (f.macroOpen) return StepMacroName(f, p, end, out);
  // Blanks after a code are counted; what follows them decides it.
  const char* q = p;
  while (q < end && *q == ' ') ++q;
  f.blanks += static_cast<std::uint64_t>(q - p);
  if (q == end || *q == '\r' || *q == platform::kEndMark) return q;
  if (*q == '@') {
    f.partial[0] = '@';
    f.partialLength = 1;
    return q + 1;
  }
  Decide(f, out, nullptr);
  return q;
}

// The current line has ended: what it held back is decided, and a code that
// ends its reduced text is kept for the front of the next line when it may
// move there, else written where it stands.
void EndLine(ColorCodeFilter& f, platform::TextOut& out) {
  if (!f.lineOpen) StartLine(f, out);
  if (f.undecided != kNone) Decide(f, out, nullptr);
  AppendPartial(f, out);
  // A code that moves to the front of the next line is judged there again;
  // until it is written there, the colour in force is the one before it.
  if (f.held != kNone && MayCarry(PairOf(f.previousColor), PairOf(f.held))) {
    f.pendingCode = f.held;
    f.held = kNone;
    f.currentColor = f.previousColor;
  }
  ReleaseHeld(f, out);
  f.macroOpen = false;  // a macro does not reach past its line
  f.lineOpen = false;
  f.lineEndOwed = true;
}

// --- the end of the text and the tail -----------------------------------

std::int64_t OutputSize(const platform::TextOut& out) {
  return out.written + static_cast<std::int64_t>(out.used);
}

// The text has ended, at the end mark or the input's end: the last line
// and a held code go out; the sizes of the text in and out are known.
void EndText(ColorCodeFilter& f, platform::TextOut& out, std::int64_t textIn) {
  if (f.textEnded) return;
  f.textEnded = true;
  if (f.lineOpen) {
    EndLine(f, out);
    f.lineEndOwed = false;  // the last line had no line end
  }
  Color code = f.pendingCode;
  f.pendingCode = kNone;
  if (code != kNone && (SavesOrRestores(PairOf(code)) || code != f.currentColor)) {
    WriteCodeBytes(out, code);
  }
  if (f.lineEndOwed) platform::WriteLineEnd(out);
  f.lineEndOwed = false;
  f.textIn = textIn;
  f.textOut = OutputSize(out) - f.outStart;
}

// The tail goes out as it comes but for its last kSauceLength bytes, held
// back in case they are a SAUCE record: whatever the tail's length, no more
// is kept.
void HoldTail(ColorCodeFilter& f, platform::TextOut& out, std::string_view bytes) {
  std::size_t total = f.lastLength + bytes.size();
  if (total > kSauceLength) {
    std::size_t excess = total - kSauceLength;
    std::size_t fromHeld = excess < f.lastLength ? excess : f.lastLength;
    platform::WriteTextOut(out, std::string_view(f.lastBytes, fromHeld));
    std::memmove(f.lastBytes, f.lastBytes + fromHeld, f.lastLength - fromHeld);
    f.lastLength -= fromHeld;
    platform::WriteTextOut(out, bytes.substr(0, excess - fromHeld));
    bytes.remove_prefix(excess - fromHeld);
  }
  std::memcpy(f.lastBytes + f.lastLength, bytes.data(), bytes.size());
  f.lastLength += bytes.size();
}

std::uint32_t ReadLittle32(const char* p) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(p[i]);
  return value;
}
void WriteLittle32(char* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// A SAUCE record's FileSize that gave the size of the text gives its new
// size; any other value was someone's choice and stays.
void WriteHeldTail(ColorCodeFilter& f, platform::TextOut& out) {
  char* record = f.lastBytes;
  if (f.lastLength == kSauceLength && std::string_view(record, kSauceId.size()) == kSauceId &&
      ReadLittle32(record + kSauceFileSizeAt) == f.textIn && f.textOut >= 0 &&
      f.textOut <= std::int64_t{0xFFFFFFFF}) {
    WriteLittle32(record + kSauceFileSizeAt, static_cast<std::uint32_t>(f.textOut));
  }
  platform::WriteTextOut(out, std::string_view(record, f.lastLength));
  f.lastLength = 0;
}

}  // namespace

void UseWideMasks([[maybe_unused]] bool wide) {
#if defined(KROMT_WIDE_MASKS)
  gWideMasks = wide && WideMasksRun();
#endif
}

void StartFile(ColorCodeFilter& filter) { filter = ColorCodeFilter{}; }

void FinishFile(ColorCodeFilter& f, platform::TextOut& out) {
  if (f.outStart < 0) f.outStart = OutputSize(out);
  EndText(f, out, f.bytesIn);
  WriteHeldTail(f, out);
}

void FilterText(ColorCodeFilter& f, std::string_view bytes, platform::TextOut& out) {
  if (f.outStart < 0) f.outStart = OutputSize(out);
  const std::int64_t fedBefore = f.bytesIn;
  f.bytesIn += static_cast<std::int64_t>(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (f.textEnded) {
      HoldTail(f, out, std::string_view(p, static_cast<std::size_t>(end - p)));
      return;
    }
    if (f.afterCR) {
      f.afterCR = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    if (*p == platform::kEndMark) {
      EndText(f, out, fedBefore + (p - bytes.data()));
      continue;
    }
    if (!f.lineOpen) StartLine(f, out);
    if (*p == '\r') {
      EndLine(f, out);
      f.afterCR = true;
      ++p;
    } else if (*p == kEscape) {
      // An escape sequence sets colours of its own.
      AppendUnknowable(f, out, p, 1);
      ++p;
    } else {
      p = Settled(f) ? CopySettled(f, p, end, out) : StepUndecided(f, p, end, out);
    }
  }
}

}  // namespace filter
