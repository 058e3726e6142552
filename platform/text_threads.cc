// A stream's thread reads or writes one buffer's piece while the stream
// works on the other. Only the thread touches the spare buffer while a
// piece is in hand; everything else is handed over under the lock.
#include "platform/text_threads.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dos_host.h"

namespace platform {

struct StreamThread {
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;
  int fd = -1;
  bool reads = false;     // a reader; else a writer
  StreamBuffer spare;     // the piece's bytes, the thread's while busy
  std::size_t count = 0;  // the piece's size: to write, or read
  int failWith = 0;       // the error a written piece ends with
  int error = 0;          // the last piece's failure, 0 if none
  bool busy = false;      // a piece is in hand
  bool stop = false;      // no more pieces come
};

namespace {

void Serve(StreamThread* helper) {
  std::unique_lock<std::mutex> held(helper->lock);
  for (;;) {
    while (!helper->busy && !helper->stop) helper->changed.wait(held);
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
    helper->changed.notify_one();
  }
}

// Worth a thread: a regular file, and a processor for the thread.
bool WorthAThread(int fd) { return std::thread::hardware_concurrency() >= 2 && FdSize(fd) >= 0; }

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
  while (helper.busy) helper.changed.wait(held);
}

void Post(StreamThread& helper, std::size_t count, int failWith) {
  {
    std::lock_guard<std::mutex> held(helper.lock);
    helper.count = count;
    helper.failWith = failWith;
    helper.error = 0;
    helper.busy = true;
  }
  helper.changed.notify_one();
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
  {
    std::lock_guard<std::mutex> held(helper->lock);
    helper->stop = true;
  }
  helper->changed.notify_one();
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
