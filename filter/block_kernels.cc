// The block kernel of the reduction and the choice of the road. The kernel
// is compiled for its own instructions (a target attribute), so the rest of
// the program runs on any processor of its kind; whether it runs is settled
// once, from what the processor offers and what the operating system saves
// on a task switch. (Kernels of 16 and 32 bytes, SSE2 and AVX2, were slower
// than the scalar road on text with codes: without a compress instruction
// they decided code by code and compacted eight bytes at a time.)
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "filter/block_kernel.h"
#include "filter/filter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KROMT_X86_KERNELS 1
// glibc's header is C (its _Bool is GCC's extension in C++, not clang's).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define KROMT_LOADER_FEATURES 1
#endif
#endif

namespace filter {
namespace {

#if defined(KROMT_X86_KERNELS)

#define KROMT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

// --- choosing ---------------------------------------------------------------

#if defined(KROMT_LOADER_FEATURES)

// What the processor offers and the operating system saves, as the C
// library's loader found it at start: no cpuid of our own, which under a
// hypervisor is a trip to the host each.
bool Supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
    case Kernel::Avx512:
      return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
             CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
             CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(POPCNT);
  }
  return false;
}

#else

// What the processor offers, asked of it directly (cpuid) and only for the
// leaves the choice needs: under a hypervisor every cpuid is a trip to the
// host, and the compiler's own detection asks a dozen of them at start.
struct Features {
  unsigned leaf1ecx = 0, leaf7ebx = 0, leaf7ecx = 0;
  std::uint64_t saved = 0;  // the register state the operating system saves (XCR0)
};
Features AskProcessor() {
  Features f;
  unsigned eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  unsigned highest = eax;
  if (highest < 1) return f;
  __cpuid(1, eax, ebx, f.leaf1ecx, edx);
  if (highest >= 7) __cpuid_count(7, 0, eax, f.leaf7ebx, f.leaf7ecx, edx);
  // A processor's vector registers are of no use where a task switch would lose them.
  if ((f.leaf1ecx & bit_OSXSAVE) != 0) {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    f.saved = std::uint64_t{high} << 32 | low;
  }
  return f;
}
constexpr std::uint64_t kSseState = 0x2, kAvxState = 0x4, kAvx512State = 0xE0;

bool Supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return true;
    case Kernel::Avx512: {
      const Features f = AskProcessor();
      constexpr unsigned kLeaf7ebx = bit_AVX512F | bit_AVX512BW | bit_BMI2;
      constexpr unsigned kLeaf7ecx = bit_AVX512VBMI | bit_AVX512VBMI2;
      constexpr std::uint64_t kState = kSseState | kAvxState | kAvx512State;
      return (f.leaf1ecx & bit_POPCNT) != 0 && (f.leaf7ebx & kLeaf7ebx) == kLeaf7ebx &&
             (f.leaf7ecx & kLeaf7ecx) == kLeaf7ecx && (f.saved & kState) == kState;
    }
  }
  return false;
}

#endif

#else

bool Supported(Kernel kernel) { return kernel == Kernel::Scalar; }

#endif

Kernel ChooseKernel() {
  if (const char* forced = std::getenv("KROMT_KERNEL")) {
    for (Kernel kernel : kKernels) {
      if (KernelName(kernel) == forced && Supported(kernel)) return kernel;
    }
  }
  return Supported(Kernel::Avx512) ? Kernel::Avx512 : Kernel::Scalar;
}

Kernel& Active() {
  static Kernel active = ChooseKernel();
  return active;
}

#if defined(KROMT_X86_KERNELS)

// --- AVX-512 ------------------------------------------------------------------
//
// Each test reads the block again from one to four bytes on, so a code's
// parts and what follows it line up with where it starts. A byte is tested
// against a set of bytes in one step: a table indexed by its low six bits
// (vpermb) holds the one byte of the set that has them, and the byte passes
// when it equals its entry.

struct ByteTable {
  alignas(64) char of[kBlock];
};
// Matches the given bytes, which differ in their low six bits, and no other.
constexpr ByteTable MatchTable(std::string_view set) {
  ByteTable t{};
  for (int i = 0; i < kBlock; ++i) t.of[i] = static_cast<char>(i ^ 0x3F);
  for (char c : set) t.of[c & 0x3F] = c;
  return t;
}
constexpr bool Matches(const ByteTable& t, std::string_view set) {
  for (char c : set) {
    if (t.of[c & 0x3F] != c) return false;
  }
  return true;
}
// The sets of code_bytes.h: a code's digits, the bytes that leave it open.
constexpr ByteTable kDigitBytes = MatchTable(kDigitSet), kStopBytes = MatchTable(kOpenSet);
static_assert(Matches(kDigitBytes, kDigitSet) && Matches(kStopBytes, kOpenSet));

// A code's colour as one byte, its digits' values side by side: the tables
// give a digit's value, moved up four bits for the first.
constexpr ByteTable DigitValues(int shift) {
  ByteTable t{};
  for (int i = 0; i < 16; ++i) t.of[kDigitSet[i] & 0x3F] = static_cast<char>(i << shift);
  return t;
}
constexpr ByteTable kBackground = DigitValues(4), kForeground = DigitValues(0);
// The colour byte of a colour in force (none: 0, which is also "@X00"'s; a
// block with that code is decided code by code).
constexpr int DigitValue(char c) { return (c & 0xF) + 9 * (c >> 6); }
inline char ColourByte(std::uint16_t pair) {
  if (pair == 0) return 0;
  return static_cast<char>(DigitValue(static_cast<char>(pair & 0xFF)) << 4 |
                           DigitValue(static_cast<char>(pair >> 8)));
}
// Lane k takes lane k - 1 (vpermt2b); lane 0 is set to the colour before
// the block, a lane of the block before.
constexpr ByteTable LaneBefore() {
  ByteTable t{};
  for (int i = 1; i < kBlock; ++i) t.of[i] = static_cast<char>(i - 1);
  return t;
}
constexpr ByteTable kLaneBefore = LaneBefore();

KROMT_AVX512 inline __m512i Load64(const char* p) { return _mm512_loadu_si512(p); }
KROMT_AVX512 inline __mmask64 Eq64(__m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}
// (The unmasked form of vpermb draws a false warning from GCC 12.)
KROMT_AVX512 inline __m512i Look64(__m512i v, const ByteTable& t) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, v, Load64(t.of));
}
KROMT_AVX512 inline __mmask64 In64(__mmask64 k, __m512i v, const ByteTable& t) {
  return _mm512_mask_cmpeq_epi8_mask(k, Look64(v, t), v);
}
KROMT_AVX512 inline __mmask64 Within64(__mmask64 k, __m512i v, char low, char size) {
  return _mm512_mask_cmplt_epu8_mask(k, _mm512_sub_epi8(v, _mm512_set1_epi8(low)),
                                     _mm512_set1_epi8(size));
}
// "x" and "X"; a code's digits in any case.
KROMT_AVX512 inline __mmask64 AnyCaseX64(__m512i v) { return Eq64(v, 'X') | Eq64(v, 'x'); }
KROMT_AVX512 inline __mmask64 AnyCaseDigit64(__m512i v) {
  return In64(~__mmask64{0}, v, kDigitBytes) | Within64(~__mmask64{0}, v, 'a', 6);
}
// The bytes of a macro's name (IsMacroNameByte).
KROMT_AVX512 inline __mmask64 Names64(__m512i v) {
  return Within64(~__mmask64{0}, v, 'A', 26) | Within64(~__mmask64{0}, v, '0', 10) | Eq64(v, ':');
}
// A code at each place of the 64 bytes at p ("@X" and two digits).
KROMT_AVX512 inline __mmask64 Codes64(const char* p) {
  __mmask64 atX = Eq64(Load64(p), '@') & Eq64(Load64(p + 1), 'X');
  return In64(In64(atX, Load64(p + 2), kDigitBytes), Load64(p + 3), kDigitBytes);
}

// Where the names after the '@'s of the block at p that start no code
// (plain) end, over the block and the next (IsMacroNameByte: adding a
// name's start to the name bytes carries to its end). Returns false where
// the last one runs past both.
KROMT_AVX512 inline bool NameEnds(const char* p, __m512i v, std::uint64_t plain,
                                  std::uint64_t ends[2]) {
  std::uint64_t names[2] = {Names64(v), Names64(Load64(p + kBlock))};
  std::uint64_t starts[2] = {plain << 1, plain >> 63};
  std::uint64_t low = names[0] + starts[0];
  std::uint64_t high = names[1] + starts[1] + std::uint64_t{low < names[0]};
  ends[0] = low & ~names[0];
  ends[1] = high & ~names[1];
  unsigned last = static_cast<unsigned>(63 - __builtin_clzll(plain));
  return (ends[0] >> last >> 1) != 0 || ends[1] != 0;
}

// Where a CR or the end mark stands among the 64 bytes at v.
KROMT_AVX512 inline __mmask64 LineOrTextEnds64(__m512i v) {
  return Eq64(v, '\r') | Eq64(v, platform::kEndMark);
}
// Where a CR LF before more text stands (IsPlainLineEnd) among the 64
// bytes read from p, p + 1 and p + 2.
KROMT_AVX512 inline __mmask64 PlainLineEnds64(__m512i v, __m512i v1, __m512i v2) {
  return Eq64(v, '\r') & Eq64(v1, '\n') & ~Eq64(v2, platform::kEndMark);
}

// What follows the codes of the block at p that may stay open (open)
// after its blanks. The bytes up to 67 past the next block are read.
KROMT_AVX512 inline Followers FollowersAvx512(const char* p, __m512i v, std::uint64_t open) {
  __m512i next = Load64(p + kBlock);
  // Every code of both blocks, those that close a macro too (IsCodeAt).
  Followers f{0, 0, Codes64(p), Codes64(p + kBlock), LineOrTextEnds64(v), LineOrTextEnds64(next)};
  FindFollowers(f, Eq64(v, ' '), Eq64(next, ' '), open);
  return f;
}

KROMT_AVX512 inline char* CopyAvx512(char* o, const char* from, const char* to) {
  std::ptrdiff_t n = to - from;
  for (std::ptrdiff_t i = 0; i == 0 || i < n; i += 64) {
    _mm512_storeu_si512(o + i, _mm512_loadu_si512(from + i));
  }
  return o + n;
}

// Where the colour before a block stands: a lane of the colour bytes of the
// block before, gathered (vpcompressb).
struct ColoursBefore {
  __m512i lanes;
  __m512i order;  // kLaneBefore with lane 0 pointing at it in lanes
};
KROMT_AVX512 inline ColoursBefore InForce(std::uint16_t current) {
  return {_mm512_set1_epi8(ColourByte(current)),
          _mm512_mask_set1_epi8(Load64(kLaneBefore.of), 1, kBlock)};
}

// Plain text four blocks at a time: it goes on as long as its only '@', CR
// and Ctrl-Z are line ends that change nothing (CR LF before more text).
constexpr ByteTable kSpecialBytes = MatchTable(kSpecialSet);
static_assert(Matches(kSpecialBytes, kSpecialSet));
constexpr std::ptrdiff_t kPlainStride = 4 * kBlock;

// Each block is read once: a CR must have its LF right after it, in the
// block or at the start of the next one, and the end mark after a stride's
// last CR LF, which no block of it holds, is looked at on its own.
KROMT_AVX512 inline void SkipPlain(BlockScan& s, const char* stop) {
  while (stop - s.block >= kPlainStride) {
    std::uint64_t other = 0, cr = 0;
    std::int64_t lines = 0;
    for (int i = 0; i < kPlainStride / kBlock; ++i) {
      __m512i v = Load64(s.block + i * kBlock);
      std::uint64_t carry = cr >> 63;  // the block before ended in a CR
      cr = Eq64(v, '\r');
      other |= In64(~cr, v, kSpecialBytes) | (((cr << 1) | carry) & ~Eq64(v, '\n'));
      lines += __builtin_popcountll(cr);
    }
    const char* after = s.block + kPlainStride;
    bool lastEnds = (cr >> 62 & 1) != 0 && !IsPlainLineEnd(after - 2);
    bool lastCuts = (cr >> 63) != 0 && !IsPlainLineEnd(after - 1);
    if (other != 0 || lastEnds || lastCuts) return;
    s.lines += lines;
    s.block = after;
  }
}

// The colours in force, followed without a load or a branch: where the
// last code decided stands, and the last block that kept a code, with its
// codes and places of unknown and the code before them. They are read only
// when the kernel hands over or decides a block code by code.
struct ColourTrail {
  const char* last;                    // the colour in force is this code's
  const char* keptIn;                  // null: the colour before it is the scan's own
  std::uint64_t marks, unknown, kept;  // its codes and places of unknown; its codes kept
  const char* lastBefore;              // the code in force before keptIn
};
// Stands for the colour after a place of unknown: "@X" and 0 0, none.
constexpr char kUnknownColour[4] = {'@', 'X', 0, 0};
// The scan's own colour goes into `given` as a code ("@X" and 0 0: none).
KROMT_AVX512 inline void TakeColours(ColourTrail& t, const BlockScan& s, char* given) {
  std::memcpy(given + 2, &s.current, 2);
  t.last = given;
  t.keptIn = nullptr;
}
// The colour in force is the last code's; the one before it, what was in
// force before the last code kept.
KROMT_AVX512 inline void GiveColours(const ColourTrail& t, BlockScan& s) {
  s.current = PairAt(t.last + 2);
  if (t.keptIn == nullptr) return;
  std::uint64_t before = _bzhi_u64(t.marks, static_cast<unsigned>(63 - __builtin_clzll(t.kept)));
  if (before == 0) {
    s.previous = PairAt(t.lastBefore + 2);
    return;
  }
  unsigned at = static_cast<unsigned>(63 - __builtin_clzll(before));
  s.previous = (t.unknown >> at & 1) != 0 ? kNoPair : PairAt(t.keptIn + at + 2);
}
// marks: the block's codes and places of unknown, in the order they stand.
KROMT_AVX512 inline void FollowCodes(ColourTrail& t, const char* p, std::uint64_t marks,
                                     std::uint64_t unknown, std::uint64_t kept) {
  const char* before = t.last;
  unsigned lastAt = static_cast<unsigned>(63 - __builtin_clzll(marks));
  t.last = (unknown >> lastAt & 1) != 0 ? kUnknownColour : p + lastAt;
  bool any = kept != 0;
  t.keptIn = any ? p : t.keptIn;
  t.marks = any ? marks : t.marks;
  t.unknown = any ? unknown : t.unknown;
  t.kept = any ? kept : t.kept;
  t.lastBefore = any ? before : t.lastBefore;
}

// Where the kernel stops at s.block: a macro's name that runs into it
// (carried, one bit at its end) is the walk's to know.
inline BlockStop StopAt(BlockScan& s, std::uint64_t carried, BlockStop stop) {
  s.nameEnd = carried != 0 ? s.block + __builtin_ctzll(carried) : nullptr;
  return stop;
}

// The colour before each of marks: the colours of the marks (none: 0)
// gathered into lanes (vpcompressb), each lane moved one on (the colour
// before the block into the first), and spread back to where the marks
// stand (vpexpandb).
KROMT_AVX512 inline __m512i ColourBefore(std::uint64_t marks, __m512i colours,
                                         const ColoursBefore& before, __m512i& lanes) {
  lanes = _mm512_maskz_compress_epi8(marks, colours);
  return _mm512_maskz_expand_epi8(marks,
                                  _mm512_permutex2var_epi8(lanes, before.order, before.lanes));
}
// The last of the marks' lanes holds the colour before the next block.
KROMT_AVX512 inline void PassOn(ColoursBefore& before, __m512i lanes, std::uint64_t marks) {
  before.lanes = lanes;
  before.order = _mm512_mask_set1_epi8(Load64(kLaneBefore.of), 1,
                                       static_cast<char>(kBlock - 1 + __builtin_popcountll(marks)));
}
// Where a code that saves or restores ("@X00", "@XFF") may stand among the
// 64 bytes at p, read from two and three bytes on.
KROMT_AVX512 inline __mmask64 SavesAt64(__m512i v2, __m512i v3) {
  return (Eq64(v2, '0') & Eq64(v3, '0')) | (Eq64(v2, 'F') & Eq64(v3, 'F'));
}

// For each of the codes in open, whether the follower it has among those
// of fl (one each, in order) is in the set (one mask for the block, one for
// the next).
KROMT_AVX512 inline std::uint64_t ByFollower(const Followers& fl, std::uint64_t open,
                                             std::uint64_t set, std::uint64_t setNext) {
  std::uint64_t here = _pext_u64(set, fl.at);
  std::uint64_t next = _pext_u64(setNext, fl.atNext) << __builtin_popcountll(fl.at);
  return _pdep_u64(here | next, open);
}

// Each lane its own number.
constexpr ByteTable Lanes() {
  ByteTable t{};
  for (int i = 0; i < kBlock; ++i) t.of[i] = static_cast<char>(i);
  return t;
}
constexpr ByteTable kLanes = Lanes();

// Lane j of lanes where j - 1 is in flagged takes the lane before, and so
// on back: the last lane not flagged goes on through those that are.
KROMT_AVX512 inline __m512i FillOn(__m512i lanes, std::uint64_t flagged) {
  std::uint64_t take = flagged << 1;
  for (int d = 1; take != 0 && d < kBlock; d *= 2) {
    __m512i from = _mm512_subs_epu8(Load64(kLanes.of), _mm512_set1_epi8(static_cast<char>(d)));
    lanes = _mm512_mask_permutexvar_epi8(lanes, take, from, lanes);
    take &= take << d;
  }
  return lanes;
}

// The codes of a block decided in lanes, where a code that may stay open
// (open) is followed after its blanks by text, a code or a line end. A code
// superseded by its follower passes on the colour before it, and whether
// one is superseded after blanks depends on that colour: so the lanes are
// reckoned again until what is superseded no longer changes. colours: the
// codes' colour bytes; saves: the codes that save or restore. Returns
// false, nothing changed, where they are decided one by one: a code
// followed by the end mark or a lone CR, or with blanks past the next
// block, one that stays right before a code or a line end and may move
// past it (MayCarry), or lanes that take long to settle.
KROMT_AVX512 inline bool DecideInLanes(const char* p, __m512i v, __m512i v2, __m512i v3,
                                       std::uint64_t codes, std::uint64_t open, std::uint64_t saves,
                                       std::uint64_t unknown, std::uint64_t joining,
                                       __m512i colours, ColourTrail& trail, ColoursBefore& before,
                                       std::uint64_t& drop) {
  Followers fl = FollowersAvx512(p, v, open);
  if (__builtin_popcountll(fl.at) + __builtin_popcountll(fl.atNext) != __builtin_popcountll(open)) {
    return false;
  }
  __m512i next = Load64(p + kBlock), n2 = Load64(p + kBlock + 2), n3 = Load64(p + kBlock + 3);
  std::uint64_t ends = PlainLineEnds64(v, Load64(p + 1), v2);
  std::uint64_t endsNext = PlainLineEnds64(next, Load64(p + kBlock + 1), n2);
  if (ByFollower(fl, open, fl.unsure & ~ends, fl.unsureNext & ~endsNext) != 0) return false;
  std::uint64_t blanks = ByFollower(fl, open, ~(open << 4), ~(open >> 60));
  std::uint64_t followedByCode = ByFollower(fl, open, fl.codes, fl.codesNext);
  std::uint64_t followerSaves =
      ByFollower(fl, open, SavesAt64(v2, v3) & fl.codes, SavesAt64(n2, n3) & fl.codesNext);
  std::uint64_t endsLine = ByFollower(fl, open, ends, endsNext) & ~blanks;
  // Superseded where a colour is in force, after blanks where it has the
  // code's background; never a code that must stay so as not to forge one.
  std::uint64_t may = followedByCode & ~followerSaves & ~saves & ~joining;
  // After a save or a restore no colour is known.
  __m512i known = _mm512_maskz_mov_epi8(codes & ~saves, colours);
  std::uint64_t marks = codes | unknown;
  __m512i lanes = _mm512_maskz_compress_epi8(marks, known);
  __m512i moved = _mm512_permutex2var_epi8(lanes, before.order, before.lanes);
  std::uint64_t superseded = 0;
  __m512i prior;
  for (int round = 0;; ++round) {
    if (round == 4) return false;
    prior = _mm512_maskz_expand_epi8(marks, FillOn(moved, _pext_u64(superseded, marks)));
    std::uint64_t inForce = _mm512_mask_test_epi8_mask(may, prior, prior);
    __mmask64 sameBackground = _mm512_mask_cmplt_epu8_mask(
        inForce & blanks, _mm512_xor_si512(prior, colours), _mm512_set1_epi8(16));
    std::uint64_t now = inForce & (~blanks | sameBackground);
    if (now == superseded) break;
    superseded = now;
  }
  std::uint64_t repeats =
      _mm512_mask_cmpeq_epi8_mask(codes & ~superseded & ~saves, colours, prior) & ~joining;
  drop = superseded | repeats;
  // MayCarry: a colour in force with the same background.
  std::uint64_t stays = (followedByCode & ~blanks) | endsLine;
  stays &= ~drop & ~saves;
  __mmask64 carries =
      _mm512_mask_cmplt_epu8_mask(_mm512_mask_test_epi8_mask(stays, prior, prior),
                                  _mm512_xor_si512(prior, colours), _mm512_set1_epi8(16));
  if (carries != 0) return false;
  // Where every code is superseded, the colour before the block goes on.
  std::uint64_t passing = marks & ~superseded;
  if (passing != 0) {
    FollowCodes(trail, p, passing, unknown | saves, codes & ~drop);
    PassOn(before, _mm512_maskz_compress_epi8(passing, known), passing);
  }
  return true;
}

// Decides the codes of the block at p that are not places of unknown
// (codes), and stores what stays; unknown: its places of unknown, after
// which no colour is known (an ESC, a code in lower case, a code that
// closes a macro). v2, v3: the block read from two and three bytes on.
// Returns false, with the text before the block stored, where a code is
// left to the byte-wise scanner.
[[gnu::always_inline]] KROMT_AVX512 inline bool TakeBlock(
    BlockScan& s, const char* stop, const char* p, __m512i v, __m512i v2, __m512i v3,
    std::uint64_t codes, std::uint64_t unknown, std::uint64_t joining, std::uint64_t lineEnds,
    ColourTrail& trail, char* given, ColoursBefore& before, bool followAll) {
  std::uint64_t open = In64(codes, Load64(p + 4), kStopBytes);
  if (s.from < p) {
    s.o = CopyAvx512(s.o, s.from, p);
    s.from = p;
  }
  // The codes' colours gathered into lanes (vpcompressb), each lane moved
  // one on (the colour before the block into the first), and spread back
  // to where the codes stand (vpexpandb): beside each code, the colour of
  // the one before it, or none after a place of unknown (whose lane is 0,
  // no colour a code before text can repeat).
  __m512i colours = _mm512_maskz_mov_epi8(
      codes, _mm512_or_si512(Look64(v2, kBackground), Look64(v3, kForeground)));
  // "@X00" and "@XFF": colour bytes 0 and 0xFF.
  __mmask64 saves = _mm512_mask_cmple_epu8_mask(
      codes, _mm512_add_epi8(colours, _mm512_set1_epi8(1)), _mm512_set1_epi8(1));
  std::uint64_t drop;
  if ((saves | open) == 0) {
    std::uint64_t marks = codes | unknown;
    __m512i lanes;
    __m512i prior = ColourBefore(marks, colours, before, lanes);
    drop = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(codes, colours, prior)) & ~joining;
    FollowCodes(trail, p, marks, unknown, codes & ~drop);
    PassOn(before, lanes, marks);
  } else if (!followAll || stop - p < kBlock + 4 ||
             !DecideInLanes(p, v, v2, v3, codes, open, saves, unknown, joining, colours, trail,
                            before, drop)) {
    GiveColours(trail, s);
    // Where codes before text and codes that may stay open mix with no
    // pattern (followAll: blocks dense with codes, decided in lanes where
    // they can be), every code is decided with its follower, the same for
    // either: a branch between them would be mispredicted at most.
    open = followAll ? codes : open;
    // Near the window's end no follower is looked for.
    Followers followers =
        stop - p >= kBlock + 4 && open != 0 ? FollowersAvx512(p, v, open) : Followers{};
    if (!DecideCodes(p, codes, open, unknown, joining, followers, s, drop)) return false;
    TakeColours(trail, s, given);
    before = InForce(s.current);
  }
  s.lines += __builtin_popcountll(lineEnds);
  ++s.decided;
  // The bytes of the codes left out, and of one that runs on into the next
  // block: those lie past this one.
  unsigned long long past;
  std::uint64_t keep =
      ~(_mulx_u64(drop, 15, &past) | _bzhi_u64(~0ull, static_cast<unsigned>(s.from - p)));
  _mm512_storeu_si512(s.o, _mm512_maskz_compress_epi8(keep, v));
  s.o += __builtin_popcountll(keep);
  s.block = p + kBlock;
  s.from = s.block + __builtin_popcountll(past);
  return true;
}

// What the loop carries from one block to the next.
struct Carried {
  std::uint64_t joins;  // where "@", "@X" and "@X" and a digit end the block before
  std::uint64_t names;  // where the name after an '@' of the block before ends in this one
  ColoursBefore before;
};

// A block with places of unknown, or '@'s that start no code, or the end of
// a name from the block before: the same, in any case, and with the names
// after those '@'s (a macro may begin there, and a code right after its
// name closes it). Returns false, with stop set, where the kernel stops.
KROMT_AVX512 inline bool TakeStrays(BlockScan& s, const char* stop, const char* p, __m512i v,
                                    __m512i v1, __m512i v2, __m512i v3, std::uint64_t at,
                                    std::uint64_t codes, std::uint64_t escape,
                                    std::uint64_t lineEnds, Carried& carried, ColourTrail& trail,
                                    char* given, BlockStop& end) {
  const std::uint64_t into = carried.names;
  __mmask64 anyAtX = _kand_mask64(at, AnyCaseX64(v1));
  __mmask64 anyAtXDigit = _kand_mask64(anyAtX, AnyCaseDigit64(v2));
  std::uint64_t anyCodes = anyAtXDigit & AnyCaseDigit64(v3);
  std::uint64_t joining =
      carried.joins | (at << 1) | (std::uint64_t{anyAtX} << 2) | (std::uint64_t{anyAtXDigit} << 3);
  std::uint64_t plain = at & ~anyCodes, closing = into, names = 0;
  if (plain != 0) {
    std::uint64_t ends[2];
    if (!NameEnds(p, v, plain, ends)) {
      end = StopAt(s, into, BlockStop::Declined);
      return false;
    }
    closing |= ends[0];
    names = ends[1];
  }
  closing &= anyCodes;
  std::uint64_t unknown = escape | (anyCodes & ~codes) | closing;
  codes &= ~closing;
  if (codes != 0 && p - s.from >= kLongRun) {
    end = StopAt(s, into, BlockStop::LongRun);
    return false;
  }
  if (codes == 0) {
    if (unknown != 0) {
      trail.last = kUnknownColour;
      carried.before = InForce(kNoPair);
    }
    s.lines += __builtin_popcountll(lineEnds);
    s.block = p + kBlock;
  } else if (!TakeBlock(s, stop, p, v, v2, v3, codes, unknown, joining, lineEnds, trail, given,
                        carried.before, true)) {
    end = StopAt(s, into, BlockStop::Declined);
    return false;
  }
  carried.joins = (at >> 63) | (std::uint64_t{anyAtX} >> 62) | (std::uint64_t{anyAtXDigit} >> 61);
  carried.names = names;
  return true;
}

KROMT_AVX512 inline BlockStop LoopAvx512(BlockScan& s, const char* stop, ColourTrail& trail,
                                         char* given) {
  if (stop - s.block < kBlock) return StopAt(s, 0, BlockStop::WindowEnd);
  Carried carried{0, 0, InForce(s.current)};
  // The first block takes the ends of code starts from what came before it
  // and its own bytes (Joining): "@X" before it and a digit at its start.
  {
    __m512i v = Load64(s.block);
    carried.joins = Joining(Eq64(v, '@'), AnyCaseX64(v), AnyCaseDigit64(v), s);
  }
  for (; stop - s.block >= kBlock;) {
    const char* p = s.block;
    __m512i v = Load64(p);
    __mmask64 at = Eq64(v, '@'), cr = Eq64(v, '\r');
    __mmask64 escape = Eq64(v, kEscape), endMark = Eq64(v, platform::kEndMark);
    if ((at | cr | escape | endMark) == 0) {
      carried.joins = carried.names = 0;
      s.block += kBlock;
      SkipPlain(s, stop);
      continue;
    }
    __m512i v1 = Load64(p + 1), v2 = Load64(p + 2);
    __mmask64 lineEnds = PlainLineEnds64(v, v1, v2);
    // The end mark and a lone CR are the scalar walk's.
    if ((endMark | (cr & ~lineEnds)) != 0) return StopAt(s, carried.names, BlockStop::Declined);
    if ((at | escape) == 0) {
      carried.joins = carried.names = 0;
      s.lines += __builtin_popcountll(lineEnds);
      s.block += kBlock;
      SkipPlain(s, stop);
      continue;
    }
    __m512i v3 = Load64(p + 3);
    __mmask64 atX = _kand_mask64(at, Eq64(v1, 'X'));
    __mmask64 atXDigit = _kand_mask64(atX, In64(~__mmask64{0}, v2, kDigitBytes));
    __mmask64 codes = _kand_mask64(atXDigit, In64(~__mmask64{0}, v3, kDigitBytes));
    // Leaving a code out would join what is before it into the start of a
    // code (Joining, block_kernel.h) only where the bytes before it end in
    // one: an '@' that starts no code stands there, or the block before
    // ended in one. Where every '@' of the block starts a code, that is
    // the case of no code in it, and every start in any case is a code.
    if ((_kandn_mask64(codes, at) | escape | carried.names) != 0) {
      BlockStop end;
      if (!TakeStrays(s, stop, p, v, v1, v2, v3, at, codes, escape, lineEnds, carried, trail, given,
                      end)) {
        return end;
      }
      continue;
    }
    std::uint64_t joining = carried.joins;
    carried.joins =
        (std::uint64_t{at} >> 63) | (std::uint64_t{at} >> 62) | (std::uint64_t{at} >> 61);
    if (p - s.from >= kLongRun) return StopAt(s, 0, BlockStop::LongRun);
    if (!TakeBlock(s, stop, p, v, v2, v3, codes, 0, joining, lineEnds, trail, given, carried.before,
                   false)) {
      return StopAt(s, 0, BlockStop::Declined);
    }
  }
  return StopAt(s, carried.names, BlockStop::WindowEnd);
}

// The scan in locals: stores through the output could otherwise be its own.
KROMT_AVX512 BlockStop RunAvx512(BlockScan& scan, const char* stop) {
  BlockScan s = scan;
  ColourTrail trail{};
  char given[4];
  TakeColours(trail, s, given);
  BlockStop end = LoopAvx512(s, stop, trail, given);
  GiveColours(trail, s);
  scan = s;
  return end;
}

#endif

}  // namespace

bool KernelRuns(Kernel kernel) { return Supported(kernel); }

std::string_view KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar:
      return "scalar";
    case Kernel::Avx512:
      return "avx512";
  }
  return "scalar";
}

Kernel ActiveKernel() { return Active(); }

void UseKernel(Kernel kernel) { Active() = kernel; }

BlockStop RunBlockKernel(Kernel kernel, [[maybe_unused]] BlockScan& scan,
                         [[maybe_unused]] const char* stop) {
  switch (kernel) {
#if defined(KROMT_X86_KERNELS)
    case Kernel::Avx512:
      return RunAvx512(scan, stop);
#endif
    default:
      return BlockStop::Declined;
  }
}

}  // namespace filter
