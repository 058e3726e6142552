// Files, text streams and the process services, realised on the host.
//
// The operations keep the contracts a DOS program relied on (result codes
// instead of exceptions, a directory lookup that reports through DosErr, a
// rename that never replaces) while the names and limits are the host's:
// paths are as long as the host allows and keep their letter case where the
// host's names are case-sensitive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// --- command line ----------------------------------------------------------

void ArgCapture(int argc, const char* const* argv);
// The process's own command line, for main: on POSIX argv as it is; on
// Windows the wide command line as UTF-8 (main's argv there is in the ANSI
// code page, which loses every character outside it).
void ArgCaptureProcess(int argc, const char* const* argv);
int ArgCount();              // arguments after the program's own name
std::string ArgText(int n);  // 1-based; "" beyond ArgCount; 0: program path

// --- directory lookup ------------------------------------------------------

constexpr unsigned kReadOnly = 0x01;
constexpr unsigned kHidden = 0x02;  // here: a name starting with "."
constexpr unsigned kSystem = 0x04;  // here: neither a regular file nor a directory
constexpr unsigned kVolumeLabel = 0x08;
constexpr unsigned kDirectory = 0x10;
constexpr unsigned kArchive = 0x20;
// Every file, hidden, system and read-only ones included, but no directory.
constexpr unsigned kAnyFile = kReadOnly | kHidden | kSystem | kArchive;

// Error numbers of the lookup and the rename, as DOS gave them.
constexpr int kNoSuchFile = 2;       // the directory is there, the name is not
constexpr int kNoSuchPath = 3;       // the directory part is missing or no directory
constexpr int kAccessDenied = 5;     // not permitted (read-only place, unreadable directory)
constexpr int kNotSameDevice = 17;   // a rename across file systems
constexpr int kNoMoreFiles = 18;     // a wildcard name matched nothing
constexpr int kGeneralFailure = 31;  // any other refusal of the host
constexpr int kFileExists = 80;      // the new name of a rename is taken

struct Entry {
  unsigned attribute = 0;
  std::int64_t size = 0;
};

// The result code of the last FindEntry: 0 when an entry matched.
int DosErr();
void SetDosErr(int code);

// Looks up the first entry matching name, whose last component may hold "?"
// and "*" (any one character, any run; nothing else is special). An entry
// matches only if each of its bits 0x02, 0x04, 0x08 and 0x10 is also in
// mask: 0x27 finds every file but no directory. Of several matches the first
// in byte order of their names counts; "." and ".." match no wildcard.
// Symbolic links are followed. Sets DosErr: 0, kNoSuchFile, kNoSuchPath,
// kNoMoreFiles (a wildcard name), kAccessDenied (an unreadable directory);
// the entry means something only at 0. The size is that of a regular file,
// 0 for anything else. Read-only: not writable by this process.
Entry FindEntry(std::string_view name, unsigned mask);

// --- paths -----------------------------------------------------------------

// The separator ExpandPath writes, and every character that ends a
// directory part ("\\" and "/" both work on Windows, and "C:name" names a
// file in drive C's current directory).
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr std::string_view kPathSeparators = "\\/:";
#else
constexpr char kPathSeparator = '/';
constexpr std::string_view kPathSeparators = "/";
#endif

// True where the host's file names fold letter case (DOS, Windows, usually
// macOS); there names are shown and compared upper-cased, as DOS did.
bool NamesFoldCase();
// How a name is upper-cased: "a" to "z" become capitals; every other byte,
// those above 127 included, stays as it is.
constexpr char UpcaseChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The full path: relative to the current directory unless absolute, "." and
// ".." resolved ("..", never above the root), doubled and trailing
// separators kept, letter case kept unless NamesFoldCase.
std::string ExpandPath(std::string_view path);

struct PathParts {
  std::string directory;  // up to and including the last separator
  std::string name;       // up to the last "." of the rest (leading dots belong to the name:
                          // ".profile" and ".." have no extension)
  std::string extension;  // from that "." on
};
PathParts SplitPath(std::string_view path);  // no disk access

// --- renaming --------------------------------------------------------------

constexpr int kRenameLocked = 163;
// 0: renamed. kRenameLocked: another process holds a lock (fcntl or flock)
// on the file. Any other value: not renamed. An existing new name is never
// replaced, with no window between a check and the rename (kFileExists).
// Further codes: kNoSuchFile (no old name), kNoSuchPath (the new name's
// directory is missing), kAccessDenied, kNotSameDevice, kGeneralFailure.
int RenameEntry(std::string_view oldName, std::string_view newName);

// True when both names exist and are the same file (device and inode).
bool SameEntry(std::string_view a, std::string_view b);

// --- text streams ----------------------------------------------------------

constexpr char kEndMark = 0x1A;  // Ctrl-Z: the end of the text
// Small enough that a block read is still in the processor's cache (L2)
// when its reduced bytes are written, large enough that the calls are few:
// 512 KiB came out best here among 256 KiB to 1 MiB, and keeps the whole
// program under 4 MiB of memory.
constexpr std::size_t kStreamBuffer = 1 << 19;

// A stream's buffer starts on a page of memory: the kernel copies between
// the page cache and a buffer that lies as the pages do faster (a buffer 16
// bytes off a page made reading and writing a sixth slower here).
struct FreeStreamBuffer {
  void operator()(char* bytes) const;
};
using StreamBuffer = std::unique_ptr<char[], FreeStreamBuffer>;

// Input: the bytes of a file in large blocks. Line structure and the end
// mark are the reader's (the reduction's) business; a stream only hands out
// bytes and remembers a failure.
struct TextIn {
  int fd = -1;
  StreamBuffer buffer;
  std::size_t begin = 0, end = 0;  // the unread bytes of the buffer
  bool atEnd = false;              // the file has no more bytes
  int error = 0;                   // errno of a failed open or read, else 0
};

bool OpenTextIn(TextIn& in, std::string_view name);
// The unread bytes of the buffer, refilled when empty; empty at the file's end
// or after a failed read.
std::string_view PeekText(TextIn& in);
void ConsumeText(TextIn& in, std::size_t count);
void CloseText(TextIn& in);

// Output: bytes collected in a large buffer and written as they come. A
// stream on memory (for tests) appends to a string instead of a file. Every
// open gives the stream its buffer, also when the open fails, so writes are
// always safe after one; after the first failure no more bytes reach the
// file. Files are created with mode 0666 less the umask.
struct TextOut {
  int fd = -1;
  std::string* memory = nullptr;
  StreamBuffer buffer;
  std::size_t used = 0;
  int error = 0;             // errno of the first failed open, write or close, else 0
  std::int64_t written = 0;  // bytes handed on to the file or the memory
};

bool CreateTextOut(TextOut& out, std::string_view name);  // creates or empties
void OpenTextMemory(TextOut& out, std::string& target);
void FlushText(TextOut& out);  // hands the buffered bytes on
bool CloseText(TextOut& out);  // flushes; false if any write or the close failed
// The buffer is (nearly) full: hands its bytes on up to a page boundary of
// the file and keeps the rest, less than a page.
void FlushFull(TextOut& out);

// Bytes this many or more go out from the caller's memory together with the
// buffer in one write, instead of being copied into the buffer first.
constexpr std::size_t kDirectWrite = kStreamBuffer / 4;
void WriteTextLarge(TextOut& out, std::string_view bytes);  // slow path of WriteTextOut

inline void WriteTextOut(TextOut& out, std::string_view bytes) {
  if (bytes.size() <= kStreamBuffer - out.used && bytes.size() < kDirectWrite) {
    std::memcpy(out.buffer.get() + out.used, bytes.data(), bytes.size());
    out.used += bytes.size();
    return;
  }
  WriteTextLarge(out, bytes);
}

// For a writer that builds its bytes in the buffer itself: returns where the
// free room starts and how large it is, at least `need` bytes (at most
// kStreamBuffer less a page; the buffer is written out first when less is
// free). CommitTextOut then counts the bytes put there.
inline char* TextOutRoom(TextOut& out, std::size_t need, std::size_t& room) {
  if (kStreamBuffer - out.used < need) FlushFull(out);
  room = kStreamBuffer - out.used;
  return out.buffer.get() + out.used;
}
inline void CommitTextOut(TextOut& out, std::size_t count) { out.used += count; }

void WriteRepeated(TextOut& out, char byte, std::uint64_t count);
inline void WriteLineEnd(TextOut& out) { WriteTextOut(out, "\r\n"); }

// A test seam: after `afterBytes` more bytes have reached files through
// TextOut streams, every further write fails with `error` (as a full disk
// would: ENOSPC). A negative afterBytes turns the fault off.
void SetWriteFault(std::int64_t afterBytes, int error);

// --- guards for an interrupted run -----------------------------------------
//
// A signal that ends the process mid-run must leave no partial output under
// a name that looks finished, and must put a moved input back. The run names
// the files here; the signal handler acts on them (async-signal-safe).
void GuardPartialOutput(std::string_view name);  // removed if the run is cut short
void GuardBackup(std::string_view backup, std::string_view original);  // renamed back
void ReleaseGuards();      // the run has finished its files
void RunGuardsOnSignal();  // async-signal-safe; called by the console's signal handler

// --- clock and process -----------------------------------------------------

struct ClockTime {
  unsigned hour, minute, second, hundredths;
};
ClockTime TimeOfDay();  // on a memory console: its settable clock

// Ends the process with code once console output is complete and the
// console is put back (ConStop).
[[noreturn]] void StopProgram(int code);

}  // namespace platform
