// Read-ahead and write-behind for the text streams (dos.cc): on a large
// regular file a thread of the stream's own reads the next buffer, or
// writes the last full one, while the reduction works on the other, so that
// the kernel's copying of the bytes overlaps the reduction instead of taking
// turns with it. A stream without one reads and writes itself, as before.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/dos.h"

namespace platform {

constexpr std::size_t kMemoryPage = 4096;  // the host's page, the least of them

// Holds every signal from the calling thread, or lets through again those
// it held before (a thread started meanwhile keeps them all held): signals
// end the run on the thread that runs it, never on a helper of its own.
void HoldSignals(bool hold);
// The processors this process may run on (those it is bound to), 1 at least.
unsigned UsableProcessors();
// Naps on the calling thread for about `microseconds`: false, without a
// nap, where the host's sleeps last a timer's tick (milliseconds). A thread
// that naps calls KeepNapsShort first, so that the host wakes it on time.
bool Nap(int microseconds);
void KeepNapsShort();
// Spins until `value` is no longer `seen`, for `most` at the longest: true
// when it changed. Two threads that hand work to each other look so before
// they sleep: a thread asleep costs the one that wakes it 14 us here (a
// virtual machine, where one processor interrupts another through the
// host), and it starts late.
bool ChangesWithin(const std::atomic<unsigned>& value, unsigned seen,
                   std::chrono::microseconds most);

// The input's reader, started after a first full buffer of a regular file
// larger than that, where the host has a second processor for it: it reads
// the next buffer at once. Otherwise the stream reads itself.
void StartReadAhead(TextIn& in);
// The buffer the reader read replaces the stream's, which the reader then
// fills with the next; at the file's end or on a failure the reader ends.
void TakeReadAhead(TextIn& in);
// Ends the reader (after its read in hand). Nothing when the stream has none.
void EndReadAhead(TextIn& in);

// The output's writer, started on the first full buffer of a regular file
// where the host has a second processor for it; false (the stream writes
// itself) otherwise, for a stream on memory, or when no thread can start.
bool WritesBehind(TextOut& out);
// Hands the first `count` of the buffer's `size` bytes (the stream's count
// of bytes in use already taken back) to the writer, once it has written
// the piece before; the stream then fills the other buffer, which starts
// with the bytes after `count` (fewer than a page). `failWith`, when not 0,
// is the error the piece ends with once written (the write-fault seam).
// A failure of the piece before becomes the stream's, and nothing more goes.
void HandOnBehind(TextOut& out, std::size_t size, std::size_t count, int failWith);
// Waits for the writer's piece in hand, if any: its failure becomes the
// stream's.
void AwaitBehind(TextOut& out);
// Waits for the writer's last piece and ends the writer: its failure becomes
// the stream's. Nothing when the stream has no writer.
void EndBehind(TextOut& out);

// Where a side of a stream's thread waits for the other: briefly first, as
// a rule, or asleep at once (so that tests take the ways of waking).
void WaitBrieflyFirst(bool brief);

}  // namespace platform
