// A stream's thread reads or writes one buffer's piece while the stream
// works on the other. Only the thread touches the spare buffer while a
// piece is in hand; everything else is handed over under the lock.
#include "platform/text_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dos_host.h"

namespace platform {

namespace {

// Lets the processor's other work go on (and spend less power) while a
// thread spins.
void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool ChangesWithin(const std::atomic<unsigned>& value, unsigned seen,
                   std::chrono::microseconds most) {
  auto until = std::chrono::steady_clock::now() + most;
  while (value.load(std::memory_order_acquire) == seen) {
    if (std::chrono::steady_clock::now() >= until) return false;
    for (int i = 0; i < 64; ++i) Relax();
  }
  return true;
}

struct StreamThread {
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;
  int fd = -1;
  bool reads = false;                   // a reader; else a writer
  StreamBuffer spare;                   // the piece's bytes, the thread's while busy
  std::size_t count = 0;                // the piece's size: to write, or read
  int failWith = 0;                     // the error a written piece ends with
  int error = 0;                        // the last piece's failure, 0 if none
  bool busy = false;                    // a piece is in hand
  bool stop = false;                    // no more pieces come
  int asleep = 0;                       // the sides that wait on `changed`, to be woken
  std::atomic<unsigned> handedOver{0};  // counts the changes of busy and stop
  // The last wait of each side (the thread's for a piece, the user's for
  // its end) lasted longer than a brief one: the next sleeps at once.
  bool servedLong = false, usedLong = false;
};

namespace {

// The thread and its user wait for each other briefly as a rule (a piece
// of 448 KiB takes the run 100 to 300 us, the thread less; the user woke
// the thread twice a piece): spinning for 40 us, then napping. Where waits
// last longer (text that reduces slowly), the side sleeps at once: its
// spinning and napping would take the processors that reduce the text.
constexpr auto kSpin = std::chrono::microseconds(40);
constexpr int kNap = 20;  // us
constexpr int kNaps = 8;
constexpr auto kBrief = kSpin + std::chrono::microseconds(kNap * kNaps);
bool gBriefFirst = true;  // WaitBrieflyFirst

// Under the lock: lets it go until the other side hands over or a brief
// wait has passed, and takes it again.
void WaitBriefly(StreamThread& helper, std::unique_lock<std::mutex>& held) {
  unsigned seen = helper.handedOver.load(std::memory_order_relaxed);
  held.unlock();
  if (!ChangesWithin(helper.handedOver, seen, kSpin)) {
    for (int i = 0; i < kNaps && helper.handedOver.load(std::memory_order_acquire) == seen; ++i) {
      if (!Nap(kNap)) break;
    }
  }
  held.lock();
}

// Ready: for the thread, a piece in hand or the stop; for the user, the
// piece done.
bool Ready(const StreamThread& helper, bool forThread) {
  return forThread ? helper.busy || helper.stop : !helper.busy;
}

// Under the lock, until ready: briefly, then asleep.
void WaitUntilReady(StreamThread& helper, std::unique_lock<std::mutex>& held, bool forThread) {
  if (Ready(helper, forThread)) return;
  bool& waitsLong = forThread ? helper.servedLong : helper.usedLong;
  bool brief = gBriefFirst && !waitsLong;
  if (brief) {
    WaitBriefly(helper, held);
    if (Ready(helper, forThread)) return;
  }
  auto start = std::chrono::steady_clock::now();
  ++helper.asleep;
  while (!Ready(helper, forThread)) helper.changed.wait(held);
  --helper.asleep;
  waitsLong = brief || std::chrono::steady_clock::now() - start > kBrief;
}

// Under the lock, after a change: whether the other side must be woken.
bool HandOver(StreamThread& helper) {
  helper.handedOver.fetch_add(1, std::memory_order_release);
  return helper.asleep > 0;
}

void Serve(StreamThread* helper) {
  KeepNapsShort();
  std::unique_lock<std::mutex> held(helper->lock);
  for (;;) {
    WaitUntilReady(*helper, held, true);
    if (!helper->busy) return;
    held.unlock();
    int error = 0;
    std::size_t count = helper->count;
    if (helper->reads) {
      count = FdRead(helper->fd, helper->spare.get(), kStreamBuffer, error);
    } else {
      error = FdWriteAll(helper->fd, helper->spare.get(), count);
      if (error == 0) error = helper->failWith;
    }
    held.lock();
    helper->count = count;
    helper->error = error;
    helper->busy = false;
    if (HandOver(*helper)) helper->changed.notify_one();
  }
}

// Worth a thread: a regular file, and a processor for the thread (one the
// process may run on: bound to one, the thread would only take turns).
bool WorthAThread(int fd) { return UsableProcessors() >= 2 && FdSize(fd) >= 0; }

StreamHelper Start(int fd, bool reads) {
  auto helper = std::make_unique<StreamThread>();
  helper->spare.reset(AllocateAligned(kMemoryPage, kStreamBuffer));
  if (!helper->spare) return {};
  helper->fd = fd;
  helper->reads = reads;
  // Signals end the run on the thread that runs it, never on this one:
  // the thread starts with them all held, as the caller holds them now.
  HoldSignals(true);
  try {
    helper->thread = std::thread(Serve, helper.get());
  } catch (const std::exception&) {
    HoldSignals(false);
    return {};
  }
  HoldSignals(false);
  return StreamHelper(helper.release());
}

// Waits until the thread has no piece in hand.
void Await(StreamThread& helper) {
  std::unique_lock<std::mutex> held(helper.lock);
  WaitUntilReady(helper, held, false);
}

void Post(StreamThread& helper, std::size_t count, int failWith) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> held(helper.lock);
    helper.count = count;
    helper.failWith = failWith;
    helper.error = 0;
    helper.busy = true;
    wake = HandOver(helper);
  }
  if (wake) helper.changed.notify_one();
}

// A failed piece fails the stream, whose count of written bytes then
// leaves that piece out.
void AwaitWritten(TextOut& out) {
  StreamThread& helper = *out.behind;
  Await(helper);
  if (helper.error != 0 && out.error == 0) {
    out.error = helper.error;
    out.written -= static_cast<std::int64_t>(helper.count);
  }
  helper.count = 0;
  helper.error = 0;
}

}  // namespace

void EndStreamThread::operator()(StreamThread* helper) const {
  bool wake = false;
  {
    std::lock_guard<std::mutex> held(helper->lock);
    helper->stop = true;
    wake = HandOver(*helper);
  }
  if (wake) helper->changed.notify_one();
  helper->thread.join();
  delete helper;
}

void StartReadAhead(TextIn& in) {
  if (in.sizeAtOpen <= static_cast<std::int64_t>(kStreamBuffer) || !WorthAThread(in.fd)) return;
  in.ahead = Start(in.fd, true);
  if (in.ahead) Post(*in.ahead, 0, 0);
}

void TakeReadAhead(TextIn& in) {
  StreamThread& helper = *in.ahead;
  Await(helper);
  std::swap(in.buffer, helper.spare);
  in.end = helper.count;
  in.error = helper.error;
  in.atEnd = in.end == 0;
  if (in.atEnd) {
    in.ahead.reset();
  } else {
    Post(helper, 0, 0);
  }
}

void EndReadAhead(TextIn& in) { in.ahead.reset(); }

void WaitBrieflyFirst(bool brief) { gBriefFirst = brief; }

bool WritesBehind(TextOut& out) {
  if (out.behind) return true;
  if (out.writesItself || out.memory != nullptr || out.fd < 0 || out.error != 0) return false;
  if (WorthAThread(out.fd)) out.behind = Start(out.fd, false);
  out.writesItself = !out.behind;  // asked once a stream: a pipe stays a pipe
  return !out.writesItself;
}

void HandOnBehind(TextOut& out, std::size_t size, std::size_t count, int failWith) {
  AwaitWritten(out);
  if (out.error != 0) return;
  StreamThread& helper = *out.behind;
  std::swap(out.buffer, helper.spare);
  std::memcpy(out.buffer.get(), helper.spare.get() + count, size - count);
  out.used = size - count;
  out.written += static_cast<std::int64_t>(count);
  Post(helper, count, failWith);
}

void AwaitBehind(TextOut& out) {
  if (out.behind) AwaitWritten(out);
}

void EndBehind(TextOut& out) {
  if (!out.behind) return;
  AwaitWritten(out);
  out.behind.reset();
}

}  // namespace platform
