// A large piece of text reduced in parts at once, each part after the first
// on a helper's thread. What a part's bytes become depends on them and on
// the reduction's state where the part begins, which only the parts before
// it settle. So a helper guesses that state: it reduces the bytes right
// before its part from a fresh state, and then its part from what that
// leaves. Codes and line ends soon settle every field of the state, so the
// guess is nearly always the state itself; the helper's bytes are taken
// only where it is, and the part is reduced again in its turn where it is
// not. The bytes out are those of one reduction of the whole piece.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "filter/filter.h"
#include "platform/text_threads.h"

namespace filter {

struct PartHelper {
  std::thread thread;
  // Idle: waits for a part; Busy: a part in hand; Done: its bytes are ready;
  // Stop: the helper ends. Changed under the lock; read without it too, by
  // either side while it looks a while before it sleeps (`asleep`).
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<unsigned> phase{0};
  int asleep = 0;                     // the sides asleep on `changed`, to be woken
  std::chrono::microseconds look{0};  // the plan's, given with each part
  const char* lookFrom = nullptr;     // the bytes before the part that settle its guess
  const char* from = nullptr;         // the part
  const char* to = nullptr;
  ColorCodeFilter start, end;  // the guessed state where the part begins, and after it
  bool ended = false;          // the end mark is in the part or before it: not reduced
  platform::TextOut out;       // the part's bytes: those that spilled, then the buffer's
  std::string spilled;
};

// Where a piece reduces slowly, one in this many goes the other way, in
// parts or as one, to see whether that has become the faster: the text may
// have changed, and where other work keeps the processors busy the helpers
// wait for their turns and parts take longer than the piece as one.
constexpr int kTryEvery = 16;

struct ReduceHelpers {
  std::unique_ptr<PartHelper> helper[kMostPartHelpers];
  int count = 0;
  // The run's nanoseconds a byte (running means; 0: not yet measured):
  // reducing, as one, without handing the bytes on to the file (the
  // disk's time, which parts do not shorten); and as one and in parts,
  // all of it. And the slow pieces since one went the other way.
  double reducing = 0, alone = 0, inParts = 0;
  int sinceTried = 0;
  // The piece at hand is the first, or its helpers have just started: its
  // buffers and threads are new, and it measures them badly.
  bool cold = true;
  std::int64_t taken = 0, redone = 0;
};

namespace {

enum Phase : unsigned { kIdle, kBusy, kDone, kStop };

// The part's bytes start afresh in the helper's memory.
void ForgetBytes(PartHelper& h) {
  h.spilled.clear();
  h.out.used = 0;
  h.out.written = 0;
}

// The end mark ends the text's reduction, which is the run's alone: a part
// with it, or after it, is not reduced here.
void ReducePart(PartHelper& h) {
  h.ended = std::memchr(h.lookFrom, platform::kEndMark,
                        static_cast<std::size_t>(h.to - h.lookFrom)) != nullptr;
  if (h.ended) return;
  StartFile(h.start);
  ForgetBytes(h);
  FilterText(h.start, std::string_view(h.lookFrom, static_cast<std::size_t>(h.from - h.lookFrom)),
             h.out);
  ForgetBytes(h);
  h.end = h.start;
  FilterText(h.end, std::string_view(h.from, static_cast<std::size_t>(h.to - h.from)), h.out);
}

void SetPhase(PartHelper& h, unsigned phase) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> held(h.lock);
    h.phase.store(phase, std::memory_order_release);
    wake = h.asleep > 0;
  }
  if (wake) h.changed.notify_all();
}

// Waits while the phase is `from`: looking a while, then asleep.
unsigned AwaitPhaseAfter(PartHelper& h, unsigned from, std::chrono::microseconds look) {
  if (look.count() > 0) platform::ChangesWithin(h.phase, from, look);
  std::unique_lock<std::mutex> held(h.lock);
  ++h.asleep;
  while (h.phase.load() == from) h.changed.wait(held);
  --h.asleep;
  return h.phase.load();
}

// The plan's look comes with a part: the run may change it for the next
// while this helper waits.
void Serve(PartHelper* h) {
  std::chrono::microseconds look{0};
  for (;;) {
    // Idle, or Done until the run has taken the bytes.
    unsigned phase = h->phase.load(std::memory_order_acquire);
    while (phase != kBusy && phase != kStop) phase = AwaitPhaseAfter(*h, phase, look);
    if (phase == kStop) return;
    look = h->look;
    ReducePart(*h);
    SetPhase(*h, kDone);
  }
}

std::unique_ptr<PartHelper> StartHelper() {
  auto h = std::make_unique<PartHelper>();
  platform::OpenTextMemory(h->out, h->spilled);
  // Signals end the run on the thread that runs it: the helper starts with
  // them all held.
  platform::HoldSignals(true);
  try {
    h->thread = std::thread(Serve, h.get());
  } catch (const std::exception&) {
    platform::HoldSignals(false);
    return nullptr;
  }
  platform::HoldSignals(false);
  return h;
}

// The fields that decide what the rest of the text becomes; not the counts
// and sizes, which only add up, nor the sizes known at the end mark, which
// no helper's part holds.
bool SameState(const ColorCodeFilter& a, const ColorCodeFilter& b) {
  return a.currentColor == b.currentColor && a.previousColor == b.previousColor &&
         a.pendingCode == b.pendingCode && a.undecided == b.undecided && a.blanks == b.blanks &&
         a.partialLength == b.partialLength &&
         std::memcmp(a.partial, b.partial, a.partialLength) == 0 && a.macroOpen == b.macroOpen &&
         a.held == b.held && a.tailLength == b.tailLength &&
         std::memcmp(a.tail, b.tail, a.tailLength) == 0 && a.lineOpen == b.lineOpen &&
         a.lineEndOwed == b.lineEndOwed && a.afterCR == b.afterCR && a.textEnded == b.textEnded;
}

// The state after a part whose guess was right: the helper's, with the
// counts added on.
void TakeState(ColorCodeFilter& f, const PartHelper& h) {
  ColorCodeFilter next = h.end;
  next.lineCount = f.lineCount + (h.end.lineCount - h.start.lineCount);
  next.kernelBlocks = f.kernelBlocks + (h.end.kernelBlocks - h.start.kernelBlocks);
  next.declinedBlocks = f.declinedBlocks + (h.end.declinedBlocks - h.start.declinedBlocks);
  next.bytesIn = f.bytesIn + (h.to - h.from);
  next.outStart = f.outStart;
  next.textIn = f.textIn;
  next.textOut = f.textOut;
  f = next;
}

// A helper's bytes go through the stream's buffer, so that its writer,
// where it has one, writes them while the run goes on.
void CopyOut(platform::TextOut& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = 0;
    char* to = platform::TextOutRoom(out, 1, room);
    std::size_t n = room < bytes.size() ? room : bytes.size();
    std::memcpy(to, bytes.data(), n);
    platform::CommitTextOut(out, n);
    bytes.remove_prefix(n);
  }
}

// A part in hand ends Done.
void Await(PartHelper& h) { AwaitPhaseAfter(h, kBusy, h.look); }

}  // namespace

void EndReduceHelpers::operator()(ReduceHelpers* helpers) const {
  for (int i = 0; i < helpers->count; ++i) {
    PartHelper& h = *helpers->helper[i];
    SetPhase(h, kStop);
    h.thread.join();
    platform::CloseText(h.out);
  }
  delete helpers;
}

PartPlan DefaultPlan() {
  static const int helpers = [] {
    // The run's own thread and the streams' reader and writer share two.
    int spare = static_cast<int>(platform::UsableProcessors()) - 2;
    return spare < 0 ? 0 : spare < kMostPartHelpers ? spare : kMostPartHelpers;
  }();
  // Parts of 128 KiB at least: a stream's piece of 448 KiB goes in one
  // round of three, each hand-over costing a helper's wake-up (their bytes,
  // held until they go out, add that much to the run's memory, only where
  // text reduces slowly). A helper's guess takes the 4 KiB before its part.
  // A piece that takes less than a nanosecond and a half a byte as one
  // keeps up with the disk here (a copy takes 0.3 to 0.4; real and typical
  // text 0.3 to 0.5, now and then over 1, dense text 1.9 to 3.3), and parts
  // would cost it more in copies and hand-overs than they save.
  // A round of parts takes 0.5 ms, a piece as one 1 ms: a helper that slept
  // between them would start its next part late (and the run's own part
  // then waits for it) and cost the run the time to wake it. Dense text,
  // 256 MiB: 0.32 s as they slept at once, 0.30 looking for 0.3 ms, 0.26 for 1 ms.
  return {helpers, std::size_t{128} << 10, std::size_t{4} << 10, 1.5,
          std::chrono::microseconds(1000)};
}

namespace {

// How many reduce the piece, the run's own thread and its helpers: one
// where the pieces reduce fast as one, or parts are not the faster way (but
// now and then), after the end mark, or where no helper starts.
std::size_t TeamFor(const ColorCodeFilter& f, std::string_view bytes, ReduceHelpers& helpers,
                    const PartPlan& plan) {
  std::size_t team = bytes.size() / plan.part;
  if (team > static_cast<std::size_t>(plan.helpers) + 1) team = plan.helpers + 1;
  if (team < 2 || f.textEnded) return 1;
  if (plan.slow > 0) {
    if (helpers.reducing < plan.slow) return 1;  // not yet measured, or fast
    bool partsFaster = helpers.inParts == 0 || helpers.inParts < 0.9 * helpers.alone;
    bool other = ++helpers.sinceTried >= kTryEvery;
    if (other) helpers.sinceTried = 0;
    if (partsFaster == other) return 1;
  }
  while (helpers.count + 1 < static_cast<int>(team)) {
    auto h = StartHelper();
    if (!h) break;
    helpers.helper[helpers.count++] = std::move(h);
    helpers.cold = true;
  }
  return team < static_cast<std::size_t>(helpers.count) + 1 ? team : helpers.count + 1;
}

// A running mean: the first value, then each new one counts `weight`.
void Mean(double& mean, double value, double weight = 0.5) {
  mean = mean == 0 ? value : (1 - weight) * mean + weight * value;
}

// One round: the bytes in as many parts as reduce them, the first here.
void ReduceRound(ColorCodeFilter& f, std::string_view bytes, platform::TextOut& out,
                 ReduceHelpers& helpers, std::size_t parts, const PartPlan& plan) {
  std::size_t size = bytes.size() / parts;
  const char* p = bytes.data();
  for (std::size_t k = 1; k < parts; ++k) {
    PartHelper& h = *helpers.helper[k - 1];
    h.from = p + k * size;
    h.to = k + 1 == parts ? p + bytes.size() : h.from + size;
    h.lookFrom = h.from - (plan.lookBack < size ? plan.lookBack : size);
    h.look = plan.look;
    SetPhase(h, kBusy);
  }
  FilterText(f, bytes.substr(0, size), out);
  for (std::size_t k = 1; k < parts; ++k) {
    PartHelper& h = *helpers.helper[k - 1];
    Await(h);
    if (!h.ended && SameState(f, h.start)) {
      CopyOut(out, h.spilled);
      CopyOut(out, std::string_view(h.out.buffer.get(), h.out.used));
      TakeState(f, h);
      ++helpers.taken;
    } else {
      ++helpers.redone;
      FilterText(f, std::string_view(h.from, static_cast<std::size_t>(h.to - h.from)), out);
    }
    h.phase.store(kIdle, std::memory_order_release);
  }
}

}  // namespace

// Rounds of parts of plan.part bytes or more (less than twice that: the
// last round's parts share what is left), so that a helper's bytes take
// no more memory than that.
void FilterTextInParts(ColorCodeFilter& f, std::string_view bytes, platform::TextOut& out,
                       Helpers& helpers, const PartPlan& plan) {
  if (!helpers) helpers.reset(new ReduceHelpers);
  ReduceHelpers& h = *helpers;
  std::size_t team = TeamFor(f, bytes, h, plan);
  auto start = std::chrono::steady_clock::now();
  std::int64_t waited = out.waited;
  std::size_t size = bytes.size();
  if (team < 2) {
    FilterText(f, bytes, out);
  } else {
    while (!bytes.empty()) {
      std::size_t round = team * plan.part;
      if (bytes.size() < round + plan.part) round = bytes.size();
      std::size_t parts = round / plan.part;
      if (parts > team) parts = team;
      if (parts < 2) {
        FilterText(f, bytes.substr(0, round), out);
      } else {
        ReduceRound(f, bytes.substr(0, round), out, h, parts, plan);
      }
      bytes.remove_prefix(round);
    }
  }
  // Pieces too small for parts tell nothing of either way.
  if (size >= 2 * plan.part && !std::exchange(h.cold, false)) {
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    double count = static_cast<double>(size);
    Mean(team < 2 ? h.alone : h.inParts, took.count() / count);
    if (team < 2) {
      // Slowly: a piece now and then waits for the processor, and text
      // that keeps up must not start helpers for it.
      Mean(h.reducing, (took.count() - static_cast<double>(out.waited - waited)) / count, 0.25);
    }
  }
}

std::int64_t PartsTaken(const Helpers& helpers, std::int64_t& redone) {
  redone = helpers ? helpers->redone : 0;
  return helpers ? helpers->taken : 0;
}

}  // namespace filter
