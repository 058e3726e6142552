// The block kernels of the reduction and the choice among them. Each kernel
// is compiled for its own instructions (a target attribute), so the rest of
// the program runs on any processor of its kind; which one runs is settled
// once, from what the processor offers and what the operating system saves
// on a task switch.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "filter/block_kernel.h"
#include "filter/filter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KROMT_X86_KERNELS 1
#endif

namespace filter {
namespace {

#if defined(KROMT_X86_KERNELS)

#define KROMT_SSE2 __attribute__((target("sse2")))
#define KROMT_AVX2 __attribute__((target("avx2,popcnt")))
#define KROMT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

// --- choosing ---------------------------------------------------------------

// The register state the operating system saves (XCR0): a processor's
// vector registers are of no use where a task switch would lose them.
std::uint64_t SavedState() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return 0;
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}
constexpr std::uint64_t kSseState = 0x2, kAvxState = 0x4, kAvx512State = 0xE0;

bool Supported(Kernel kernel) {
  __builtin_cpu_init();
  std::uint64_t state = SavedState();
  switch (kernel) {
    case Kernel::Scalar:
      return true;
    case Kernel::Sse2:
      return __builtin_cpu_supports("sse2");
    case Kernel::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
             (state & (kSseState | kAvxState)) == (kSseState | kAvxState);
    case Kernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
             (state & kAvx512State) == kAvx512State &&
             (state & (kSseState | kAvxState)) == (kSseState | kAvxState);
  }
  return false;
}

#else

bool Supported(Kernel kernel) { return kernel == Kernel::Scalar; }

#endif

Kernel ChooseKernel() {
  if (const char* forced = std::getenv("KROMT_KERNEL")) {
    for (Kernel kernel : kKernels) {
      if (KernelName(kernel) == forced && Supported(kernel)) return kernel;
    }
  }
  // The AVX2 and SSE2 kernels decide input dense with codes more slowly
  // than the scalar road (a fifth and a half slower here, where they decide
  // code by code): they run only when forced.
  return Supported(Kernel::Avx512) ? Kernel::Avx512 : Kernel::Scalar;
}

Kernel& Active() {
  static Kernel active = ChooseKernel();
  return active;
}

#if defined(KROMT_X86_KERNELS)

// --- SSE2 -------------------------------------------------------------------
//
// The SSE2 and AVX2 kernels test a block as 16 or 32 bytes at a time, each
// test reading the bytes again one to four places on so that a code's parts
// and what follows it line up where it starts; they decide the codes one by
// one (DecideCodes, block_kernel.h) and differ in how they compact.

KROMT_SSE2 inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KROMT_SSE2 inline __m128i Eq16(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// "0"-"9" and "A"-"F": a byte less the range's start is below its size.
KROMT_SSE2 inline __m128i Within16(__m128i v, char low, char size) {
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(size - 1))), d);
}
KROMT_SSE2 inline __m128i Digit16(__m128i v) {
  return _mm_or_si128(Within16(v, '0', 10), Within16(v, 'A', 6));
}
KROMT_SSE2 inline std::uint64_t Bits16(__m128i v, int part) {
  return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << (16 * part);
}

// '@', CR and Ctrl-Z: a block without them is plain text. The '@' apart.
KROMT_SSE2 inline std::uint64_t SpecialSse2(const char* p, std::uint64_t& at) {
  std::uint64_t bits = 0;
  at = 0;
  for (int part = 0; part < 4; ++part) {
    __m128i v = Load16(p + 16 * part), a = Eq16(v, '@');
    at |= Bits16(a, part);
    bits |= Bits16(_mm_or_si128(_mm_or_si128(a, Eq16(v, '\r')), Eq16(v, platform::kEndMark)), part);
  }
  return bits;
}

// A block without an '@': its CR LF, and a lone CR or a Ctrl-Z.
KROMT_SSE2 inline BlockMasks LineEndsSse2(const char* p) {
  BlockMasks m{};
  for (int part = 0; part < 4; ++part) {
    const char* q = p + 16 * part;
    __m128i v = Load16(q), cr = Eq16(v, '\r');
    __m128i ends = _mm_andnot_si128(Eq16(Load16(q + 2), platform::kEndMark),
                                    _mm_and_si128(cr, Eq16(Load16(q + 1), '\n')));
    m.lineEnds |= Bits16(ends, part);
    m.odd |= Bits16(_mm_or_si128(Eq16(v, platform::kEndMark), _mm_andnot_si128(ends, cr)), part);
  }
  return m;
}

KROMT_SSE2 inline BlockMasks MasksSse2(const char* p, bool nearStart) {
  BlockMasks m{};
  for (int part = 0; part < 4; ++part) {
    const char* q = p + 16 * part;
    __m128i v = Load16(q), v1 = Load16(q + 1), v2 = Load16(q + 2), v3 = Load16(q + 3),
            v4 = Load16(q + 4);
    __m128i at = Eq16(v, '@'), cr = Eq16(v, '\r');
    __m128i lineEnds =
        _mm_andnot_si128(Eq16(v2, platform::kEndMark), _mm_and_si128(cr, Eq16(v1, '\n')));
    __m128i codes =
        _mm_and_si128(_mm_and_si128(at, Eq16(v1, 'X')), _mm_and_si128(Digit16(v2), Digit16(v3)));
    __m128i stops = _mm_or_si128(_mm_or_si128(Eq16(v4, ' '), Eq16(v4, '@')),
                                 _mm_or_si128(Eq16(v4, '\r'), Eq16(v4, platform::kEndMark)));
    __m128i odd = _mm_or_si128(Eq16(v, platform::kEndMark), _mm_andnot_si128(lineEnds, cr));
    m.open |= Bits16(_mm_and_si128(codes, stops), part);
    m.at |= Bits16(at, part);
    m.lineEnds |= Bits16(lineEnds, part);
    m.codes |= Bits16(codes, part);
    m.odd |= Bits16(odd, part);
    if (nearStart) {
      m.x |= Bits16(Eq16(v, 'X'), part);
      m.digit |= Bits16(Digit16(v), part);
    } else {
      __m128i u1 = Load16(q - 1), u2 = Load16(q - 2), u3 = Load16(q - 3);
      __m128i joining =
          _mm_or_si128(_mm_or_si128(Eq16(u1, '@'), _mm_and_si128(Eq16(u2, '@'), Eq16(u1, 'X'))),
                       _mm_and_si128(_mm_and_si128(Eq16(u3, '@'), Eq16(u2, 'X')), Digit16(u1)));
      m.joining |= Bits16(joining, part);
    }
  }
  return m;
}

// Copies from..to to o in 16-byte pieces, at least one: up to 15 bytes past
// the end land in the slack and are overwritten by what follows.
KROMT_SSE2 inline char* Copy16(char* o, const char* from, const char* to) {
  std::ptrdiff_t n = to - from;
  for (std::ptrdiff_t i = 0; i == 0 || i < n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
  return o + n;
}

// The text between the codes left out goes out piece by piece, each stored
// as all 64 bytes it may span, so no piece waits on a count of stores.
KROMT_SSE2 inline void Store64(char* o, const char* from) {
  for (int i = 0; i < 64; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), Load16(from + i));
  }
}
KROMT_SSE2 inline char* CompactSse2(char* o, const char* q, const char* p, std::uint64_t drop) {
  const char* end = p + kBlock;
  for (std::uint64_t m = drop; m != 0; m &= m - 1) {
    const char* code = p + __builtin_ctzll(m);
    Store64(o, q);
    o += code - q;
    q = code + 4;
  }
  if (q < end) {
    Store64(o, q);
    o += end - q;
  }
  return o;
}

KROMT_SSE2 inline BlockStop LoopSse2(BlockScan& s, const char* stop) {
  for (; stop - s.block >= kBlock;) {
    const char* p = s.block;
    std::uint64_t at;
    if (SpecialSse2(p, at) == 0) {
      s.block += kBlock;
      continue;
    }
    bool nearStart = p - s.p0 < 3;
    BlockMasks m = at == 0 ? LineEndsSse2(p) : MasksSse2(p, nearStart);
    BlockStep step = StepFor(s, m);
    if (step == BlockStep::Next) continue;
    if (step != BlockStep::Compact)
      return step == BlockStep::Declined ? BlockStop::Declined : BlockStop::LongRun;
    std::uint64_t drop;
    std::uint64_t joining = nearStart ? Joining(m.at, m.x, m.digit, s) : m.joining;
    if (!DecideCodes(p, m.codes, m.open, joining, s, drop)) return BlockStop::Declined;
    s.lines += __builtin_popcountll(m.lineEnds);
    ++s.decided;
    if (s.from < p) s.o = Copy16(s.o, s.from, p);
    s.o = CompactSse2(s.o, s.from > p ? s.from : p, p, drop);
    s.block = p + kBlock;
    s.from = s.block + DroppedPast(drop);
  }
  return BlockStop::WindowEnd;
}

// The scan in locals: stores through the output could otherwise be its own.
KROMT_SSE2 BlockStop RunSse2(BlockScan& scan, const char* stop) {
  BlockScan s = scan;
  BlockStop end = LoopSse2(s, stop);
  scan = s;
  return end;
}

// --- AVX2 -------------------------------------------------------------------

KROMT_AVX2 inline __m256i Load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KROMT_AVX2 inline __m256i Eq32(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
KROMT_AVX2 inline __m256i Within32(__m256i v, char low, char size) {
  __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(size - 1))), d);
}
KROMT_AVX2 inline __m256i Digit32(__m256i v) {
  return _mm256_or_si256(Within32(v, '0', 10), Within32(v, 'A', 6));
}
KROMT_AVX2 inline std::uint64_t Bits32(__m256i v, int half) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << (32 * half);
}

KROMT_AVX2 inline std::uint64_t SpecialAvx2(const char* p, std::uint64_t& at) {
  std::uint64_t bits = 0;
  at = 0;
  for (int half = 0; half < 2; ++half) {
    __m256i v = Load32(p + 32 * half), a = Eq32(v, '@');
    at |= Bits32(a, half);
    bits |= Bits32(_mm256_or_si256(_mm256_or_si256(a, Eq32(v, '\r')), Eq32(v, platform::kEndMark)),
                   half);
  }
  return bits;
}

KROMT_AVX2 inline BlockMasks LineEndsAvx2(const char* p) {
  BlockMasks m{};
  for (int half = 0; half < 2; ++half) {
    const char* q = p + 32 * half;
    __m256i v = Load32(q), cr = Eq32(v, '\r');
    __m256i ends = _mm256_andnot_si256(Eq32(Load32(q + 2), platform::kEndMark),
                                       _mm256_and_si256(cr, Eq32(Load32(q + 1), '\n')));
    m.lineEnds |= Bits32(ends, half);
    m.odd |=
        Bits32(_mm256_or_si256(Eq32(v, platform::kEndMark), _mm256_andnot_si256(ends, cr)), half);
  }
  return m;
}

KROMT_AVX2 inline BlockMasks MasksAvx2(const char* p, bool nearStart) {
  BlockMasks m{};
  for (int half = 0; half < 2; ++half) {
    const char* q = p + 32 * half;
    __m256i v = Load32(q), v1 = Load32(q + 1), v2 = Load32(q + 2), v3 = Load32(q + 3),
            v4 = Load32(q + 4);
    __m256i at = Eq32(v, '@'), cr = Eq32(v, '\r');
    __m256i lineEnds =
        _mm256_andnot_si256(Eq32(v2, platform::kEndMark), _mm256_and_si256(cr, Eq32(v1, '\n')));
    __m256i codes = _mm256_and_si256(_mm256_and_si256(at, Eq32(v1, 'X')),
                                     _mm256_and_si256(Digit32(v2), Digit32(v3)));
    __m256i stops = _mm256_or_si256(_mm256_or_si256(Eq32(v4, ' '), Eq32(v4, '@')),
                                    _mm256_or_si256(Eq32(v4, '\r'), Eq32(v4, platform::kEndMark)));
    __m256i odd = _mm256_or_si256(Eq32(v, platform::kEndMark), _mm256_andnot_si256(lineEnds, cr));
    m.open |= Bits32(_mm256_and_si256(codes, stops), half);
    m.at |= Bits32(at, half);
    m.lineEnds |= Bits32(lineEnds, half);
    m.codes |= Bits32(codes, half);
    m.odd |= Bits32(odd, half);
    if (nearStart) {
      m.x |= Bits32(Eq32(v, 'X'), half);
      m.digit |= Bits32(Digit32(v), half);
    } else {
      __m256i u1 = Load32(q - 1), u2 = Load32(q - 2), u3 = Load32(q - 3);
      __m256i joining = _mm256_or_si256(
          _mm256_or_si256(Eq32(u1, '@'), _mm256_and_si256(Eq32(u2, '@'), Eq32(u1, 'X'))),
          _mm256_and_si256(_mm256_and_si256(Eq32(u3, '@'), Eq32(u2, 'X')), Digit32(u1)));
      m.joining |= Bits32(joining, half);
    }
  }
  return m;
}

// For each set of eight bytes to keep, the shuffle that gathers them.
struct GatherTable {
  std::uint64_t of[256];
};
constexpr GatherTable MakeGatherTable() {
  GatherTable t{};
  for (int m = 0; m < 256; ++m) {
    std::uint64_t indices = 0;
    int n = 0;
    for (int i = 0; i < 8; ++i) {
      if ((m >> i & 1) != 0) indices |= std::uint64_t(i) << (8 * n++);
    }
    t.of[m] = indices;
  }
  return t;
}
constexpr GatherTable kGather = MakeGatherTable();

KROMT_AVX2 inline char* CopyAvx2(char* o, const char* from, const char* to) {
  std::ptrdiff_t n = to - from;
  for (std::ptrdiff_t i = 0; i == 0 || i < n; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
  }
  return o + n;
}

// The kept bytes of 64, eight at a time through a byte shuffle.
KROMT_AVX2 inline char* CompactAvx2(char* o, const char* p, std::uint64_t keep) {
  for (int i = 0; i < 64; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned low = (keep >> i) & 0xFF, high = (keep >> (i + 8)) & 0xFF;
    __m128i order = _mm_set_epi64x(static_cast<long long>(kGather.of[high] + 0x0808080808080808),
                                   static_cast<long long>(kGather.of[low]));
    __m128i gathered = _mm_shuffle_epi8(v, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), gathered);
    o += __builtin_popcount(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_unpackhi_epi64(gathered, gathered));
    o += __builtin_popcount(high);
  }
  return o;
}

KROMT_AVX2 inline BlockStop LoopAvx2(BlockScan& s, const char* stop) {
  for (; stop - s.block >= kBlock;) {
    const char* p = s.block;
    std::uint64_t at;
    if (SpecialAvx2(p, at) == 0) {
      s.block += kBlock;
      continue;
    }
    bool nearStart = p - s.p0 < 3;
    BlockMasks m = at == 0 ? LineEndsAvx2(p) : MasksAvx2(p, nearStart);
    BlockStep step = StepFor(s, m);
    if (step == BlockStep::Next) continue;
    if (step != BlockStep::Compact)
      return step == BlockStep::Declined ? BlockStop::Declined : BlockStop::LongRun;
    std::uint64_t drop;
    std::uint64_t joining = nearStart ? Joining(m.at, m.x, m.digit, s) : m.joining;
    if (!DecideCodes(p, m.codes, m.open, joining, s, drop)) return BlockStop::Declined;
    s.lines += __builtin_popcountll(m.lineEnds);
    ++s.decided;
    if (s.from < p) s.o = CopyAvx2(s.o, s.from, p);
    s.o = CompactAvx2(s.o, p, ~(CodeBytes(drop) | LeftOver(s)));
    s.block = p + kBlock;
    s.from = s.block + DroppedPast(drop);
  }
  return BlockStop::WindowEnd;
}

// The scan in locals: stores through the output could otherwise be its own.
KROMT_AVX2 BlockStop RunAvx2(BlockScan& scan, const char* stop) {
  BlockScan s = scan;
  BlockStop end = LoopAvx2(s, stop);
  scan = s;
  return end;
}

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
constexpr char kDigitSet[] = "0123456789ABCDEF";
constexpr char kStopSet[] = {' ', '@', '\r', platform::kEndMark, 0};  // LeavesCodeOpen
constexpr ByteTable kDigitBytes = MatchTable(kDigitSet), kStopBytes = MatchTable(kStopSet);
static_assert(Matches(kDigitBytes, kDigitSet) && Matches(kStopBytes, kStopSet));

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
constexpr char kSpecialSet[] = {'@', '\r', platform::kEndMark, 0};
constexpr ByteTable kSpecialBytes = MatchTable(kSpecialSet);
static_assert(Matches(kSpecialBytes, kSpecialSet));
constexpr std::ptrdiff_t kPlainStride = 4 * kBlock;

KROMT_AVX512 inline void SkipPlain(BlockScan& s, const char* stop) {
  while (stop - s.block >= kPlainStride) {
    __mmask64 other = 0;
    std::int64_t lines = 0;
    for (int i = 0; i < kPlainStride / kBlock; ++i) {
      const char* q = s.block + i * kBlock;
      __m512i v = Load64(q);
      __mmask64 ends =
          _mm512_mask_cmpeq_epi8_mask(Eq64(v, '\r'), Load64(q + 1), _mm512_set1_epi8('\n'));
      ends =
          _mm512_mask_cmpneq_epi8_mask(ends, Load64(q + 2), _mm512_set1_epi8(platform::kEndMark));
      other |= _kxor_mask64(In64(~__mmask64{0}, v, kSpecialBytes), ends);
      lines += __builtin_popcountll(ends);
    }
    if (other != 0) return;
    s.lines += lines;
    s.block += kPlainStride;
  }
}

// The colours in force, followed without a load or a branch: where the
// last code decided stands, and the last block that kept a code, with its
// codes and the code before them. They are read only when the kernel hands
// over or decides a block code by code.
struct ColourTrail {
  const char* last;    // the colour in force is this code's
  const char* keptIn;  // null: the colour before it is the scan's own
  std::uint64_t codes, kept;
  const char* lastBefore;  // the code in force before keptIn
};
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
  std::uint64_t before = _bzhi_u64(t.codes, static_cast<unsigned>(63 - __builtin_clzll(t.kept)));
  const char* code = before != 0 ? t.keptIn + (63 - __builtin_clzll(before)) : t.lastBefore;
  s.previous = PairAt(code + 2);
}
KROMT_AVX512 inline void FollowCodes(ColourTrail& t, const char* p, std::uint64_t codes,
                                     std::uint64_t kept) {
  const char* before = t.last;
  t.last = p + (63 - __builtin_clzll(codes));
  bool any = kept != 0;
  t.keptIn = any ? p : t.keptIn;
  t.codes = any ? codes : t.codes;
  t.kept = any ? kept : t.kept;
  t.lastBefore = any ? before : t.lastBefore;
}

KROMT_AVX512 inline BlockStop LoopAvx512(BlockScan& s, const char* stop, ColourTrail& trail,
                                         char* given) {
  if (stop - s.block < kBlock) return BlockStop::WindowEnd;
  // Where "@", "@X" and "@X" and a digit end the block, for the codes that
  // begin the next one. The first block takes them from what came before it
  // and its own bytes (Joining): "@X" before it and a digit at its start.
  std::uint64_t joinCarry;
  {
    __m512i v = Load64(s.block);
    joinCarry = Joining(Eq64(v, '@'), Eq64(v, 'X'), In64(~0ull, v, kDigitBytes), s);
  }
  ColoursBefore before = InForce(s.current);
  for (; stop - s.block >= kBlock;) {
    const char* p = s.block;
    __m512i v = Load64(p);
    __mmask64 at = Eq64(v, '@'), cr = Eq64(v, '\r'), endMark = Eq64(v, platform::kEndMark);
    if ((at | cr | endMark) == 0) {
      joinCarry = 0;
      s.block += kBlock;
      SkipPlain(s, stop);
      continue;
    }
    __m512i v1 = Load64(p + 1), v2 = Load64(p + 2);
    __mmask64 lineEnds =
        _mm512_mask_cmpeq_epi8_mask(cr, v1, _mm512_set1_epi8('\n')) & ~Eq64(v2, platform::kEndMark);
    std::uint64_t odd = endMark | (cr & ~lineEnds);
    if (at == 0) {
      if (odd != 0) return BlockStop::Declined;
      joinCarry = 0;
      s.lines += __builtin_popcountll(lineEnds);
      s.block += kBlock;
      SkipPlain(s, stop);
      continue;
    }
    __m512i v3 = Load64(p + 3), v4 = Load64(p + 4);
    __mmask64 atX = _kand_mask64(at, Eq64(v1, 'X'));
    __mmask64 atXDigit = _kand_mask64(atX, In64(~__mmask64{0}, v2, kDigitBytes));
    __mmask64 codes = _kand_mask64(atXDigit, In64(~__mmask64{0}, v3, kDigitBytes));
    // Leaving a code out would join what is before it into the start of a
    // code (Joining, block_kernel.h): the bytes before it end in one.
    std::uint64_t joining = (std::uint64_t{at} << 1) | (std::uint64_t{atX} << 2) |
                            (std::uint64_t{atXDigit} << 3) | joinCarry;
    joinCarry =
        (std::uint64_t{at} >> 63) | (std::uint64_t{atX} >> 62) | (std::uint64_t{atXDigit} >> 61);
    if (odd != 0) return BlockStop::Declined;
    if (codes == 0) {
      s.lines += __builtin_popcountll(lineEnds);
      s.block += kBlock;
      continue;
    }
    if (p - s.from >= kLongRun) return BlockStop::LongRun;
    std::uint64_t open = In64(codes, v4, kStopBytes);
    if (s.from < p) {
      s.o = CopyAvx512(s.o, s.from, p);
      s.from = p;
    }
    // The codes' colours gathered into lanes (vpcompressb), each lane moved
    // one on (the colour before the block into the first), and spread back
    // to where the codes stand (vpexpandb): beside each code, the colour of
    // the one before it.
    __m512i colours = _mm512_or_si512(Look64(v2, kBackground), Look64(v3, kForeground));
    __m512i lanes = _mm512_maskz_compress_epi8(codes, colours);
    // "@X00" and "@XFF": colour bytes 0 and 0xFF.
    __mmask64 saves = _mm512_mask_cmple_epu8_mask(
        codes, _mm512_add_epi8(colours, _mm512_set1_epi8(1)), _mm512_set1_epi8(1));
    std::uint64_t drop;
    if ((saves | open) == 0) {
      __m512i prior = _mm512_maskz_expand_epi8(
          codes, _mm512_permutex2var_epi8(lanes, before.order, before.lanes));
      drop = _cvtmask64_u64(_mm512_mask_cmpeq_epi8_mask(codes, colours, prior)) & ~joining;
      FollowCodes(trail, p, codes, codes & ~drop);
      before.lanes = lanes;
      before.order = _mm512_mask_set1_epi8(
          Load64(kLaneBefore.of), 1, static_cast<char>(kBlock - 1 + __builtin_popcountll(codes)));
    } else {
      GiveColours(trail, s);
      if (!DecideCodes(p, codes, open, joining, s, drop)) return BlockStop::Declined;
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
  }
  return BlockStop::WindowEnd;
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
    case Kernel::Sse2:
      return "sse2";
    case Kernel::Avx2:
      return "avx2";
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
    case Kernel::Sse2:
      return RunSse2(scan, stop);
    case Kernel::Avx2:
      return RunAvx2(scan, stop);
    case Kernel::Avx512:
      return RunAvx512(scan, stop);
#endif
    default:
      return BlockStop::Declined;
  }
}

}  // namespace filter
