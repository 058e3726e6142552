// The host-independent half of the DOS services: the command line, the
// lookup result code, path splitting, the buffered text streams and the run
// guards' storage. Raw file access comes from the host half (dos_host.h).
#include "platform/dos.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_host.h"
#include "platform/text_threads.h"

namespace platform {

// --- command line ----------------------------------------------------------

namespace {
std::vector<std::string> gArguments;  // argv[0] first
int gDosErr = 0;
}  // namespace

void ArgCapture(int argc, const char* const* argv) { gArguments.assign(argv, argv + argc); }

int ArgCount() { return gArguments.empty() ? 0 : static_cast<int>(gArguments.size()) - 1; }

std::string ArgText(int n) {
  if (n < 0 || n >= static_cast<int>(gArguments.size())) return "";
  return gArguments[n];
}

int DosErr() { return gDosErr; }
void SetDosErr(int code) { gDosErr = code; }

// --- paths -----------------------------------------------------------------

namespace {

// "C:" before a name in drive C's current directory.
std::size_t DriveLength(std::string_view path) {
  bool letter = path.size() >= 2 &&
                ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return kDriveLetters && letter && path[1] == ':' ? 2 : 0;
}

}  // namespace

PathParts SplitPath(std::string_view path) {
  std::size_t slash = path.find_last_of(kPathSeparators);
  std::size_t nameStart = slash == std::string_view::npos ? DriveLength(path) : slash + 1;
  std::string_view rest = path.substr(nameStart);
  // Leading dots make a hidden name (".profile", ".."), never an extension.
  std::size_t firstPlain = rest.find_first_not_of('.');
  std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || firstPlain == std::string_view::npos || dot < firstPlain) {
    dot = rest.size();
  }
  return PathParts{std::string(path.substr(0, nameStart)), std::string(rest.substr(0, dot)),
                   std::string(rest.substr(dot))};
}

// --- directory lookup ------------------------------------------------------

// Only the last component may hold wildcards: a name with one is looked up
// by listing its directory.
Entry FindEntry(std::string_view name, unsigned mask) {
  PathParts parts = SplitPath(name);
  std::string_view last = name.substr(parts.directory.size());
  if (last.find_first_of("?*") != std::string_view::npos) {
    return FindPatternEntry(parts.directory, last, mask);
  }
  return FindPlainEntry(std::string(name), parts.directory, mask);
}

bool NamesStream(std::string_view name) {
  if (!kDataStreams) return false;
  // The prefixes of a long name and of the device namespace come before a drive too.
  if (name.starts_with("\\\\?\\") || name.starts_with("\\\\.\\")) name.remove_prefix(4);
  name.remove_prefix(DriveLength(name));
  return name.find(':') != std::string_view::npos;
}

bool HasWildcard(std::string_view name) {
  if (name.starts_with(kLongNamePrefix)) name.remove_prefix(kLongNamePrefix.size());
  return name.find_first_of("?*") != std::string_view::npos;
}

// --- what every host's lookup and paths share -----------------------------

namespace {

bool SameLetter(char a, char b, bool fold) {
  return fold ? UpcaseChar(a) == UpcaseChar(b) : a == b;
}

}  // namespace

// Every character but "?" and "*", "[" and "\" included, stands for itself,
// as in a DOS name mask.
bool WildMatch(std::string_view pattern, std::string_view name, bool fold) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], name[n], fold))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool InMask(unsigned attribute, unsigned mask) {
  constexpr unsigned kSelective = kHidden | kSystem | kVolumeLabel | kDirectory;
  return (attribute & kSelective & ~mask) == 0;
}

std::string ExpandText(std::string_view path, std::string_view currentDirectory) {
  std::string full;
  if (path.empty() || path[0] != kPathSeparator) {
    full = currentDirectory;
    if (!path.empty() && (full.empty() || full.back() != kPathSeparator)) full += kPathSeparator;
  }
  full += path;
  std::string result;
  std::size_t start = 1;  // every component follows a separator
  while (start <= full.size()) {
    std::size_t stop = std::min(full.find(kPathSeparator, start), full.size());
    std::string_view component = std::string_view(full).substr(start, stop - start);
    bool last = stop == full.size();
    if (component == "..") {
      result.erase(std::min(result.rfind(kPathSeparator), result.size()));
    } else if (component != "." && (!component.empty() || last)) {
      result += kPathSeparator;  // a doubled separator counts once; a closing one stays
      result += component;
    }
    start = stop + 1;
  }
  if (result.empty()) result = kPathSeparator;
  return result;
}

bool SameEntry(std::string_view a, std::string_view b) {
  FileId first = IdentityOf(a), second = IdentityOf(b);
  return first.known && first == second;
}

// --- a file's place --------------------------------------------------------

bool OpenPlace(Place& place, std::string_view fullName, int& error) {
  ClosePlace(place);
  PathParts parts = SplitPath(fullName);
  place.directory = parts.directory;
  place.leaf = parts.name + parts.extension;
  place.dir = FdOpenDirectory(place.directory.empty() ? "." : place.directory, error);
  return place.dir != -1;
}

void ClosePlace(Place& place) {
  if (place.dir != -1) FdCloseDirectory(place.dir);
  place.dir = -1;
}

// The directories compare by identity, the names as the host compares them.
bool SameEntryAs(const Place& place, std::string_view fullName) {
  PathParts parts = SplitPath(fullName);
  std::string leaf = parts.name + parts.extension;
  bool sameName = leaf == place.leaf;
  if (NamesFoldCase() && !sameName && leaf.size() == place.leaf.size()) {
    sameName = std::equal(leaf.begin(), leaf.end(), place.leaf.begin(),
                          [](char a, char b) { return UpcaseChar(a) == UpcaseChar(b); });
  }
  if (!sameName) return false;
  Place other;
  int error = 0;
  if (!OpenPlace(other, fullName, error)) return false;
  FileId mine = IdentityAt(place, "."), theirs = IdentityAt(other, ".");
  ClosePlace(other);
  return mine.known && mine == theirs;
}

// The C library's error numbers as DOS's; 0 stays 0.
int DosCodeOfErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return kNoSuchFile;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kNoSuchPath;
    case EEXIST:
    case ENOTEMPTY:
      return kFileExists;
    case EXDEV:
      return kNotSameDevice;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case EISDIR:
    case EINVAL:
      return kAccessDenied;
    default:
      return kGeneralFailure;
  }
}

ClockTime ClockFromMillis(std::int64_t millis) {
  return ClockTime{
      static_cast<unsigned>(millis / 3600000), static_cast<unsigned>(millis / 60000 % 60),
      static_cast<unsigned>(millis / 1000 % 60), static_cast<unsigned>(millis % 1000 / 10)};
}

// --- text streams ----------------------------------------------------------

namespace {

std::int64_t gFaultAfter = -1;  // bytes files may still take; negative: no fault
int gFaultError = 0;
bool gNamelessFiles = true;  // AllowNamelessFiles

static_assert(kStreamBuffer % kMemoryPage == 0);

// The buffers of a run's input and output lie in the program's own memory:
// taking one asks the host for nothing and giving it back costs no call,
// where a small file would spend more on mapping and unmapping two buffers
// than on its bytes. Only the pages a stream writes to become memory. A
// third stream at once (the file a run replaces, open as a model) takes
// one from the heap.
constexpr int kOwnBuffers = 2;
alignas(kMemoryPage) char gOwnBuffers[kOwnBuffers][kStreamBuffer];
bool gOwnBufferTaken[kOwnBuffers] = {};

char* TakeBuffer() {
  for (int i = 0; i < kOwnBuffers; ++i) {
    if (!gOwnBufferTaken[i]) {
      gOwnBufferTaken[i] = true;
      return gOwnBuffers[i];
    }
  }
  return AllocateAligned(kMemoryPage, kStreamBuffer);
}

void EnsureBuffer(StreamBuffer& buffer) {
  if (buffer) return;
  buffer.reset(TakeBuffer());
  if (!buffer) throw std::bad_alloc();
}

}  // namespace

void FreeStreamBuffer::operator()(char* bytes) const {
  for (int i = 0; i < kOwnBuffers; ++i) {
    if (bytes == gOwnBuffers[i]) {
      gOwnBufferTaken[i] = false;
      return;
    }
  }
  FreeAligned(bytes);
}

namespace {

// How many of size bytes the write-fault seam lets through; false when the
// rest must fail.
bool PassFault(std::size_t& size) {
  if (gFaultAfter < 0) return true;
  if (static_cast<std::uint64_t>(gFaultAfter) >= size) {
    gFaultAfter -= static_cast<std::int64_t>(size);
    return true;
  }
  size = static_cast<std::size_t>(gFaultAfter);
  gFaultAfter = 0;
  return false;
}

// What is left of the buffer's first `size` bytes followed by `more` once
// the first `skip` of them are written, moved to the buffer's front (part
// of it may lie there already).
void KeepInBuffer(TextOut& out, std::size_t size, std::string_view more, std::size_t skip) {
  char* front = out.buffer.get();
  std::size_t fromBuffer = skip < size ? size - skip : 0;
  std::memmove(front, front + size - fromBuffer, fromBuffer);
  std::size_t moreSkip = skip < size ? 0 : skip - size;
  if (more.size() > moreSkip) {
    std::memcpy(front + fromBuffer, more.data() + moreSkip, more.size() - moreSkip);
  }
  out.used = fromBuffer + more.size() - moreSkip;
}

// Hands the buffered bytes on, and after them `more` from the caller's
// memory, in one write. Unless `all`, the write ends at a page boundary of
// the file and the rest (less than a page) stays in the buffer: the kernel
// takes whole pages at page offsets a third faster than pieces that start
// or end inside one. After the first failure nothing more reaches the file,
// so a full disk leaves a clean cut rather than scattered holes.
void HandOn(TextOut& out, std::string_view more, bool all) {
  if (all) {
    EndBehind(out);
  } else if (!more.empty()) {
    AwaitBehind(out);  // its piece goes first
  }
  std::size_t size = out.used;
  out.used = 0;
  if (size == 0 && more.empty()) return;
  if (out.memory != nullptr) {
    out.memory->append(out.buffer.get(), size);
    out.memory->append(more);
    out.written += static_cast<std::int64_t>(size + more.size());
    return;
  }
  if (out.fd < 0 || out.error != 0) return;
  std::size_t total = size + more.size();
  std::size_t rest = all ? 0 : (static_cast<std::uint64_t>(out.written) + total) % kMemoryPage;
  rest = std::min(rest, total);
  std::size_t count = total - rest;
  bool whole = PassFault(count);
  if (more.empty() && !all && WritesBehind(out)) {
    HandOnBehind(out, size, count, whole ? 0 : gFaultError);
    return;
  }
  std::size_t first = std::min(size, count);
  int error = FdWritePair(out.fd, out.buffer.get(), first, more.data(), count - first);
  if (error == 0 && !whole) error = gFaultError;
  out.error = error;
  if (error != 0) return;
  out.written += static_cast<std::int64_t>(count);
  KeepInBuffer(out, size, more, count);
}

// The same, its time counted as the stream's.
void DrainWith(TextOut& out, std::string_view more, bool all) {
  auto start = std::chrono::steady_clock::now();
  HandOn(out, more, all);
  out.waited +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
}

void Drain(TextOut& out) { DrainWith(out, {}, true); }

void StartOut(TextOut& out) {
  EndBehind(out);
  EnsureBuffer(out.buffer);
  out.memory = nullptr;
  out.used = 0;
  out.error = 0;
  out.written = 0;
  out.writesItself = false;
  out.dir = -1;
  out.directory.clear();
  out.leaf.clear();
  out.hidden.clear();
}

bool OpenOut(TextOut& out, std::string_view name, OpenMode mode, int modelFd = -1,
             const FileId* asked = nullptr) {
  StartOut(out);
  out.fd = FdOpen(std::string(name), mode, out.error, modelFd, asked);
  return out.fd >= 0;
}

void StartIn(TextIn& in) {
  EndReadAhead(in);
  EnsureBuffer(in.buffer);
  in.begin = in.end = 0;
  in.error = 0;
  in.read = 0;
}

void Opened(TextIn& in) {
  in.atEnd = in.fd < 0;
  in.sizeAtOpen = in.fd < 0 ? 0 : std::max<std::int64_t>(FdSize(in.fd), 0);
}

}  // namespace

bool OpenTextIn(TextIn& in, std::string_view name) {
  StartIn(in);
  in.fd = FdOpen(std::string(name), OpenMode::Read, in.error);
  Opened(in);
  return in.fd >= 0;
}

bool OpenTextInAt(TextIn& in, const Place& place) {
  StartIn(in);
  in.fd = FdOpenInAt(place, in.error);
  Opened(in);
  return in.fd >= 0;
}

// A device or a pipe has no size to fall short of.
bool InputCut(const TextIn& in, const Place* place) {
  if (in.fd < 0) return false;
  std::int64_t size = FdSize(in.fd);
  if (size >= 0 && size < std::max(in.sizeAtOpen, in.read)) return true;
  return place != nullptr && IdentityAt(*place, place->leaf) != IdentityOfOpen(in.fd);
}

bool OpenStandardTextIn(TextIn& in) {
  StartIn(in);
  in.fd = FdOfStandardInput(in.error);
  Opened(in);
  return in.fd >= 0;
}

std::string_view PeekText(TextIn& in) {
  if (in.begin == in.end && !in.atEnd) {
    in.begin = 0;
    in.atEnd = in.fd < 0;  // a stream never opened reads as empty
    if (in.atEnd) return {};
    if (in.ahead) {
      TakeReadAhead(in);
    } else {
      in.end = FdRead(in.fd, in.buffer.get(), kStreamBuffer, in.error);
      in.atEnd = in.end == 0;
      // More follows a full buffer: the next is read while this one is taken.
      if (in.end == kStreamBuffer) StartReadAhead(in);
    }
  }
  return std::string_view(in.buffer.get() + in.begin, in.end - in.begin);
}

void ConsumeText(TextIn& in, std::size_t count) {
  count = std::min(count, in.end - in.begin);
  in.begin += count;
  in.read += static_cast<std::int64_t>(count);
}

void CloseText(TextIn& in) {
  EndReadAhead(in);
  if (in.fd >= 0) FdClose(in.fd);
  in.fd = -1;
  in.begin = in.end = 0;
  in.atEnd = true;
}

std::string ErrorText(int error) {
  if (error == kLockedElsewhere) return "locked by another program";
  if (error == kNotAsAsked) return "it is no longer the file that was asked about";
  if (error == kInputChanged) return "it was cut or replaced while it was read";
  return std::strerror(error);
}

bool CreateTextOut(TextOut& out, std::string_view name, const TextIn* model) {
  return OpenOut(out, name, OpenMode::New, model != nullptr ? model->fd : -1);
}

bool EmptyTextOut(TextOut& out, std::string_view name, const FileId& asked) {
  return OpenOut(out, name, OpenMode::Asked, -1, &asked);
}

bool NewTextOutAt(TextOut& out, const Place& place, int modelFd) {
  StartOut(out);
  out.dir = place.dir;
  out.directory = place.directory;
  out.leaf = place.leaf;
  out.fd = FdNewAt(place, modelFd, out.hidden, out.error, gNamelessFiles);
  return out.fd >= 0;
}

void AllowNamelessFiles(bool allowed) { gNamelessFiles = allowed; }

bool SameBytes(const TextOut& out, const TextIn& in) {
  if (out.fd < 0 || in.fd < 0 || out.written != in.read || out.used != 0) return false;
  constexpr std::size_t kPiece = 1 << 16;
  std::vector<char> mine(kPiece), theirs(kPiece);
  for (std::int64_t at = 0; at < out.written;) {
    int error = 0;
    std::size_t n = FdReadAt(out.fd, mine.data(), kPiece, at, error);
    if (n == 0 || FdReadAt(in.fd, theirs.data(), n, at, error) != n) return false;
    if (std::memcmp(mine.data(), theirs.data(), n) != 0) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

bool SyncTextOut(TextOut& out) {
  Drain(out);
  if (out.fd >= 0 && out.error == 0) out.error = FdSync(out.fd);
  return out.fd >= 0 && out.error == 0;
}

bool PlaceTextOut(TextOut& out, const FileId* replaces, bool durable) {
  Drain(out);
  if (out.fd < 0 || out.error != 0 || out.dir == -1) return false;
  out.error = FdPlace(out, out.hidden, replaces);
  // The new name on the disk too, so that a crash cannot take it back; a
  // directory the host cannot write to the disk leaves that to the host.
  if (durable && out.error == 0) FdSyncDirectory(out.dir);
  return out.error == 0;
}

void OpenTextMemory(TextOut& out, std::string& target) {
  EnsureBuffer(out.buffer);
  out.fd = -1;
  out.memory = &target;
  out.used = 0;
  out.error = 0;
}

namespace {

int gTextOutFd = -1;  // the standard output kept for the text
int gTextOutError = 0;

}  // namespace

void SetOutputAsideForText() { gTextOutFd = FdSetOutputAside(gTextOutError); }

bool OpenStandardTextOut(TextOut& out) {
  StartOut(out);
  out.fd = gTextOutFd;
  out.error = gTextOutFd >= 0 ? 0 : gTextOutError != 0 ? gTextOutError : EBADF;
  gTextOutFd = -1;
  return out.fd >= 0;
}

void FlushText(TextOut& out) { Drain(out); }
void FlushFull(TextOut& out) { DrainWith(out, {}, false); }

// A large piece goes out from the caller's memory at once, also where a
// writer writes behind (after its piece): the caller may reuse that memory
// as soon as the call returns. Handing the thread such pieces would cost a
// copy, which on text without codes costs more than the thread gains.
void WriteTextLarge(TextOut& out, std::string_view bytes) {
  if (bytes.size() >= kDirectWrite) {
    DrainWith(out, bytes, false);
    return;
  }
  while (!bytes.empty()) {
    if (out.used == kStreamBuffer) FlushFull(out);
    std::size_t n = std::min(bytes.size(), kStreamBuffer - out.used);
    std::memcpy(out.buffer.get() + out.used, bytes.data(), n);
    out.used += n;
    bytes.remove_prefix(n);
  }
}

bool CloseText(TextOut& out) {
  Drain(out);
  if (out.fd >= 0) {
    int error = FdClose(out.fd);
    if (out.error == 0) out.error = error;
  }
  out.fd = -1;
  out.memory = nullptr;
  out.dir = -1;
  return out.error == 0;
}

// The hidden name goes while the file is still open and locked, so that no
// other run can take it for a leftover in between.
void DiscardText(TextOut& out) {
  EndBehind(out);
  out.used = 0;
  if (!out.hidden.empty() && out.dir != -1) FdRemoveAt(out.dir, out.directory, out.hidden);
  out.hidden.clear();
  int error = out.error;
  CloseText(out);
  out.error = error;
}

void WriteRepeated(TextOut& out, char byte, std::uint64_t count) {
  while (count > 0 && (out.error == 0 || out.memory != nullptr)) {
    if (out.used == kStreamBuffer) FlushFull(out);
    std::size_t room = kStreamBuffer - out.used;
    std::size_t n = count < room ? static_cast<std::size_t>(count) : room;
    std::memset(out.buffer.get() + out.used, byte, n);
    out.used += n;
    count -= n;
  }
}

void SetWriteFault(std::int64_t afterBytes, int error) {
  gFaultAfter = afterBytes;
  gFaultError = error;
}

// --- guards for an interrupted run -----------------------------------------

GuardNames gGuards = {};

namespace {

// False (and the target left empty) when the name does not fit.
bool CopyGuardName(char (&target)[kGuardName], std::string_view name) {
  target[0] = '\0';
  if (name.empty() || name.size() >= kGuardName) return false;
  std::memcpy(target, name.data(), name.size());
  target[name.size()] = '\0';
  return true;
}

}  // namespace

// Each flag drops before its names change and rises only once they are
// whole, so a signal in between sees either the old guard or none.
void GuardNewFile(const TextOut& out) {
  gGuards.hiddenSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gGuards.dir = out.dir;
  bool ok = CopyGuardName(gGuards.directory, out.directory.empty() ? "." : out.directory) &&
            CopyGuardName(gGuards.hidden, out.hidden);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gGuards.hiddenSet = ok && out.dir != -1;
}

void GuardBackup(const Place& place, std::string_view backup, bool linked, const FileId& input) {
  gGuards.backupSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gGuards.dir = place.dir;
  gGuards.linked = linked;
  gGuards.volume = input.volume;
  gGuards.file = input.file;
  bool ok = CopyGuardName(gGuards.directory, place.directory.empty() ? "." : place.directory) &&
            CopyGuardName(gGuards.leaf, place.leaf) && CopyGuardName(gGuards.backup, backup);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gGuards.backupSet = ok && place.dir != -1;
}

// The new file goes first, then the backup is undone.
void RunGuardsOnSignal() {
  int saved = errno;
  if (gGuards.hiddenSet) {
    gGuards.hiddenSet = 0;
    RemoveHiddenForGuard(gGuards);
  }
  if (gGuards.backupSet) {
    gGuards.backupSet = 0;
    if (gGuards.linked) {
      UnlinkBackupForGuard(gGuards);
    } else {
      RenameBackForGuard(gGuards);
    }
  }
  errno = saved;
}

void ReleaseGuards() {
  gGuards.hiddenSet = 0;
  gGuards.backupSet = 0;
}

// --- directory listing -----------------------------------------------------

bool ListDirectory(std::string_view directory, std::vector<ListedEntry>& entries, int& error) {
  entries.clear();
  if (!HostListDirectory(std::string(directory), entries, error)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
  return true;
}

// --- plain text on the standard streams ------------------------------------

namespace {

bool WriteStream(std::FILE* stream, std::string_view text) {
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && whole;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) { return WriteStream(stdout, text); }
bool WriteStandardError(std::string_view text) { return WriteStream(stderr, text); }

// --- clock and process -----------------------------------------------------

ClockTime TimeOfDay() {
  if (ConKind() == ConsoleKind::Memory) return ClockFromMillis(MemClock());
  return HostTimeOfDay();
}

ClockTime UniversalTimeOfDay() {
  if (ConKind() == ConsoleKind::Memory) return ClockFromMillis(MemClock());
  constexpr std::int64_t kDayMillis = 24 * 3600 * 1000;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  return ClockFromMillis((millis % kDayMillis + kDayMillis) % kDayMillis);
}

void StopProgram(int code) {
  ConStop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace platform
