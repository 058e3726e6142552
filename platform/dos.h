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
#include <vector>

namespace platform {

// --- process start ---------------------------------------------------------

// Gives each closed standard stream (input, output, error) the null device,
// before anything else is opened: a file the run opens must never take a
// standard stream's place and receive the console's text.
void EnsureStandardStreams();

// Standard input is a terminal (a console on Windows): what comes from it
// are keys, not text.
bool StandardInputIsTerminal();

// Plain text on standard output or standard error, as it is, without the
// console: for what is answered before the console starts (the usage, the
// version, a faulty command line). False when not all of it got there.
bool WriteStandardOutput(std::string_view text);
bool WriteStandardError(std::string_view text);
// UTF-8 text with SGR sequences (a file drawn for a terminal) on standard
// output: as it is on a pipe, a file or a POSIX terminal; on a Windows
// console as its characters, with the console's reading of those sequences
// turned on for the write and its mode put back after.
void WriteTerminalText(std::string_view text);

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
// POSIX: a name starting with "."; Windows: the file's hidden mark.
constexpr unsigned kHidden = 0x02;
// POSIX: neither a regular file nor a directory; Windows: the file's system
// mark, or a device.
constexpr unsigned kSystem = 0x04;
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
// kNoMoreFiles (a wildcard name), kAccessDenied (an unreadable directory, or
// on POSIX one on the name's way that may not be searched);
// the entry means something only at 0. The size is that of a regular file,
// 0 for anything else. Read-only: on POSIX not writable by this process, on
// Windows the file's read-only mark.
Entry FindEntry(std::string_view name, unsigned mask);
// A colon past a drive's ("OUT.PCB:NOTES", "X.PCB::$DATA") names a data
// stream inside a file on Windows, where a name's own colon would; on POSIX
// a colon is a character like any other, and this is false.
bool NamesStream(std::string_view name);
// The name holds "?" or "*": it may be a pattern. The "?" of the prefix
// that marks a long name on Windows is none.
bool HasWildcard(std::string_view name);

// --- directory listing -----------------------------------------------------

// What an entry of a directory is. A symbolic link counts as what it leads
// to, but a link to a directory is told apart from a directory, and a link
// to nothing is Other.
enum class EntryKind { File, Directory, LinkToDirectory, Other };
struct ListedEntry {
  std::string name;  // the entry's name alone
  EntryKind kind;
};
// The entries of the directory but "." and "..", in byte order of their
// names. False, with the host's error number, when it cannot be read.
bool ListDirectory(std::string_view directory, std::vector<ListedEntry>& entries, int& error);

// --- paths -----------------------------------------------------------------

// The separator ExpandPath writes, and every character that ends a
// directory part ("\\" and "/" both work on Windows). Where names have
// drives, "C:name" names a file in drive C's current directory; a colon
// anywhere else ends no directory ("COM1:" is a device's name).
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr std::string_view kPathSeparators = "\\/";
constexpr bool kDriveLetters = true;
// A name can name a data stream inside a file (NamesStream).
constexpr bool kDataStreams = true;
// Before a full path: the host passes it on as it is, however long.
constexpr std::string_view kLongNamePrefix = "\\\\?\\";
#else
constexpr char kPathSeparator = '/';
constexpr std::string_view kPathSeparators = "/";
constexpr bool kDriveLetters = false;
constexpr bool kDataStreams = false;
constexpr std::string_view kLongNamePrefix = "";
#endif

// True where the host's file names fold letter case (DOS, Windows, usually
// macOS); there names are shown and compared upper-cased, as DOS did.
bool NamesFoldCase();
// How a name is upper-cased: "a" to "z" become capitals; every other byte,
// those above 127 included, stays as it is.
constexpr char UpcaseChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The full path of the file the host would open by that name: relative to
// the current directory unless absolute, with "." and ".." and symbolic
// links resolved as the host resolves them, so that ".." after a link leads
// to the parent of the link's target. Of a name that does not exist, the
// directories that do are resolved and the rest is kept as text ("." and
// ".." taken out, never above the root; a doubled separator counted once); a
// trailing separator is kept. A relative name stays as typed while the
// current directory has been removed, so that what is made by it fails there
// rather than landing at the root. A name the host opens but cannot spell as a path (a
// link into a pipe) is expanded as text. Letter case kept unless
// NamesFoldCase. Paths longer than the host's limit for one name work: every
// operation here reaches them piece by piece.
std::string ExpandPath(std::string_view path);

// The name itself is a symbolic link whose target does not exist: writing
// through it would create a file elsewhere.
bool NamesBrokenLink(std::string_view name);

// The name is found and is a device, a FIFO or a socket: neither a regular
// file nor a directory (links followed). Such a file cannot be put back by
// renaming, and its size is no measure of what was written to it.
bool NamesSpecialFile(std::string_view name);

// What makes a file the same file under every name (the volume it lies on
// and its number there); `known` is false when the name does not exist.
struct FileId {
  bool known = false;
  std::uint64_t volume = 0, file = 0;
  bool operator==(const FileId&) const = default;
};
FileId IdentityOf(std::string_view name);  // follows links

struct PathParts {
  std::string directory;  // up to and including the last separator
  std::string name;       // up to the last "." of the rest (leading dots belong to the name:
                          // ".profile" and ".." have no extension)
  std::string extension;  // from that "." on
};
PathParts SplitPath(std::string_view path);  // no disk access

// --- renaming --------------------------------------------------------------

constexpr int kRenameLocked = 163;
// 0: renamed. kRenameLocked: another process holds a lock on the file (on
// POSIX an fcntl or flock lock, on Windows an open that shares no deleting). Any other value: not
// renamed. An existing new name is never replaced, with no window between a check and the rename
// (kFileExists). Further codes: kNoSuchFile (no old name), kNoSuchPath (the new name's directory is
// missing), kAccessDenied, kNotSameDevice, kGeneralFailure. hostError, when given, takes the host's
// own reason for a failure (for ErrorText), 0 after a rename or a lock.
int RenameEntry(std::string_view oldName, std::string_view newName, int* hostError = nullptr);

// True when both names exist and are the same file (the same FileId).
bool SameEntry(std::string_view a, std::string_view b);

// --- a file's place --------------------------------------------------------
//
// Every step of a write-back is taken relative to the directory the file
// lies in, held open from the first step to the last: a directory renamed,
// or swapped for a link, meanwhile cannot send a step elsewhere.
struct Place {
  int dir = -1;           // the directory, held open (a handle on Windows)
  std::string directory;  // its full path, up to and including the last separator
  std::string leaf;       // the file's name in it
};
// Opens the directory part of a full name and keeps its last component;
// false with error set (errno) when the directory cannot be opened.
bool OpenPlace(Place& place, std::string_view fullName, int& error);
void ClosePlace(Place& place);
// The file that name in the place's directory is now, a link not followed.
FileId IdentityAt(const Place& place, std::string_view name);
// The name is the place's own entry: the same directory (by its identity)
// and the same name, whatever path led there.
bool SameEntryAs(const Place& place, std::string_view fullName);
// The file open on a descriptor of a stream.
FileId IdentityOfOpen(int fd);
// One of this process's standard output and error is that file (the null
// device excepted, which takes anything from anyone).
bool IsOwnStandardStream(const FileId& file);
// Another run or program holds a lock on the file (a probe; nothing kept).
bool LockedByOthers(std::string_view name);

// --- failures --------------------------------------------------------------

// Reasons of a failed open besides the host's error numbers.
constexpr int kLockedElsewhere = -1;  // another run or program holds a lock on the file
constexpr int kNotAsAsked = -2;       // the file is no longer the one asked about
constexpr int kInputChanged = -3;     // the input was cut or replaced while it was read
// The host's words for an error number, or the words for the two above.
std::string ErrorText(int error);

// --- text streams ----------------------------------------------------------
//
// A run holds a lock on each file it has open, from the open to the close
// (shared on an input, exclusive on an output and on the input of a
// write-back), of the kind the host's other programs and RenameEntry see: so
// no second run reads a file that is being written, or writes, renames or
// replaces one that is being read or written. An open that finds the file
// locked elsewhere fails with kLockedElsewhere before the file changes.

constexpr char kEndMark = 0x1A;  // Ctrl-Z: the end of the text
// Small enough that a block read is still in the processor's cache (L2)
// when its reduced bytes are written, large enough that the calls are few.
// A large file has four (two streams, each with its thread's): 448 KiB
// runs as fast here as 512 KiB did (which came out best of 256 KiB to
// 1 MiB before the threads) and keeps the program under 4 MiB of memory.
constexpr std::size_t kStreamBuffer = 7 << 16;

// A stream's buffer starts on a page of memory: the kernel copies between
// the page cache and a buffer that lies as the pages do faster (a buffer 16
// bytes off a page made reading and writing a sixth slower here).
struct FreeStreamBuffer {
  void operator()(char* bytes) const;
};
using StreamBuffer = std::unique_ptr<char[], FreeStreamBuffer>;

// The thread that reads a large regular file's next buffer, or writes its
// last full one, while the other is reduced; ending it waits for its piece.
struct StreamThread;
struct EndStreamThread {
  void operator()(StreamThread* thread) const;
};
using StreamHelper = std::unique_ptr<StreamThread, EndStreamThread>;

// Input: the bytes of a file in large blocks. Line structure and the end
// mark are the reader's (the reduction's) business; a stream only hands out
// bytes and remembers a failure.
struct TextIn {
  int fd = -1;
  StreamBuffer buffer;
  std::size_t begin = 0, end = 0;  // the unread bytes of the buffer
  bool atEnd = false;              // the file has no more bytes
  int error = 0;                   // errno of a failed open or read, else 0
  std::int64_t sizeAtOpen = 0;     // a regular file's size when it was opened
  std::int64_t read = 0;           // bytes handed out so far
  StreamHelper ahead;              // while a thread reads for it
};

bool OpenTextIn(TextIn& in, std::string_view name);  // shared lock
// The input of a write-back, where it lies in the place and never through a
// link: a regular file, locked so that no other run reads, writes or renames
// it and no locking program writes it until it is closed. Fails with
// kLockedElsewhere when another holds a lock on it, and with kNotAsAsked
// when it is no regular file.
bool OpenTextInAt(TextIn& in, const Place& place);
// The file was cut while it was read: it is now smaller than it was when it
// was opened, or than what was read of it. With a place, also when the
// place's name no longer leads to it (the file was replaced).
bool InputCut(const TextIn& in, const Place* place);
// A stream on the process's standard input (a copy of it: closing the
// stream leaves standard input open); no lock.
bool OpenStandardTextIn(TextIn& in);
// The unread bytes of the buffer, refilled when empty; empty at the file's end
// or after a failed read.
std::string_view PeekText(TextIn& in);
void ConsumeText(TextIn& in, std::size_t count);
void CloseText(TextIn& in);

// Output: bytes collected in a large buffer and written as they come. A
// stream on memory (for tests) appends to a string instead of a file. Every
// open gives the stream its buffer, also when the open fails, so writes are
// always safe after one; after the first failure no more bytes reach the
// file. Every open of a file takes an exclusive lock.
struct TextOut {
  int fd = -1;
  std::string* memory = nullptr;
  StreamBuffer buffer;
  std::size_t used = 0;
  int error = 0;             // errno (or a reason above) of the first failed open, write or close
  std::int64_t written = 0;  // bytes handed on to the file or the memory
  StreamHelper behind;       // while a thread writes for it
  // Nanoseconds the stream's user spent handing bytes on to the file:
  // writing them, or waiting for the writer to take them.
  std::int64_t waited = 0;
  bool writesItself = false;  // no thread is worth it (a pipe, one processor)
  // NewTextOutAt: the place the file is made in (its directory borrowed),
  // and the hidden name it has meanwhile, empty while it has none.
  int dir = -1;
  std::string directory, leaf, hidden;
};

// A new file, exclusively: the open fails (EEXIST) when the name exists by
// then, a link to anywhere included, so nothing planted under the name is
// followed. Without a model the file has the host's default permissions;
// with one (an input open on the original) it has no more permissions than
// the model from its first byte and takes its permissions, and its owner,
// group and extended attributes as far as this process may set them. (On
// Windows it takes the model's hidden, system and archive marks; its access
// list is the one the folder gives every new file.)
bool CreateTextOut(TextOut& out, std::string_view name, const TextIn* model = nullptr);
// The existing file that was asked about, emptied, with its permissions and
// owner kept: fails with kNotAsAsked unless the name (not followed if a
// link) still is that file.
bool EmptyTextOut(TextOut& out, std::string_view name, const FileId& asked);
// A new file in the place's directory that no other name leads to while it
// is written: without a name where the file system allows (Linux's
// O_TMPFILE), else under the hidden name kHiddenPrefix and its own file
// number, which tells Kromt's leftovers apart from every other file. Made
// like the model as CreateTextOut makes it (the model: a stream's open
// file), exclusively locked. A file that gets a hidden name first removes
// the leftovers of interrupted runs in that directory (hidden names of that
// form that no run holds): only such runs leave them. A file without a name
// gets a hidden name only for the moment before it replaces a file
// (PlaceTextOut): the run's first such placing in a directory removes them.
// PlaceTextOut gives the file the place's name.
bool NewTextOutAt(TextOut& out, const Place& place, int modelFd = -1);
constexpr std::string_view kHiddenPrefix = ".kromt-";
// A test seam: false makes NewTextOutAt give every new file a hidden name,
// as where the file system cannot make one without a name.
void AllowNamelessFiles(bool allowed);
// The file written so far holds exactly the bytes of the input file (both
// read from the start again); false when either cannot be read.
bool SameBytes(const TextOut& out, const TextIn& in);
// What a new file made like a model could not take of the model's owner,
// group and permissions: its own owner and mode ("nobody, mode 0404");
// empty when it took them all.
std::string OwnerChange(const TextOut& out, int modelFd);
// Flushes and has the host write the file's bytes to the disk (fsync): after
// a crash, a name given to the file afterwards holds all of it.
bool SyncTextOut(TextOut& out);
// Gives a NewTextOutAt file the place's name, at once: `replaces`, when
// given, is the file that name must still hold, replaced (fails with
// kNotAsAsked when it holds another); without it the name must be free
// (EEXIST). When durable, the directory is synced after, and the caller
// has synced the file before (SyncTextOut), so a crash leaves the name with
// the whole file or as it was; else both reach the disk in the host's own
// time.
bool PlaceTextOut(TextOut& out, const FileId* replaces, bool durable = true);
void OpenTextMemory(TextOut& out, std::string& target);
// The cleaned text to standard output: SetOutputAsideForText, before the
// console starts, keeps the process's standard output for the text and puts
// standard error in its place, so that the console writes to standard
// error. OpenStandardTextOut then opens a stream on the output kept (once;
// no lock, and closing it closes that output).
void SetOutputAsideForText();
bool OpenStandardTextOut(TextOut& out);
void FlushText(TextOut& out);  // hands the buffered bytes on
// Closes without handing on what is buffered: the run has failed, and a
// NewTextOutAt file that has no name of the place yet goes.
void DiscardText(TextOut& out);
// Flushes and closes; false if any write or the close failed.
bool CloseText(TextOut& out);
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
// free room starts and sets `room` to its size, which is at least `need` for
// any need up to kStreamBuffer less a page (when less is free, the buffered
// bytes are written out first, all but less than a page of them).
// CommitTextOut then counts the bytes put there.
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

// --- the backup ------------------------------------------------------------

// Gives the input, open as `in` in the place, the second name `backup` in
// the same directory: a hard link, which never replaces a name. Where the
// file system has no hard links the input is renamed there instead (never
// replacing) and `linked` is false. 0, or errno: EEXIST when the name is
// taken; kLockedElsewhere when another program holds the file.
int LinkBackup(const Place& place, const TextIn& in, std::string_view backup, bool& linked);

// --- guards for an interrupted run -----------------------------------------
//
// A signal that ends the process mid-run must undo what the run did to its
// place: the new file's hidden name goes, a backup link goes again while the
// original still has its name, a renamed input comes back. The run names
// the steps here as it takes them; the signal handler acts on them
// (async-signal-safe).
void GuardNewFile(const TextOut& out);  // its hidden name removed
// `input`: the file the backup is a name of.
void GuardBackup(const Place& place, std::string_view backup, bool linked, const FileId& input);
void ReleaseGuards();      // the run has finished its files
void RunGuardsOnSignal();  // async-signal-safe; called by the console's signal handler

// --- clock and process -----------------------------------------------------

struct ClockTime {
  unsigned hour, minute, second, hundredths;
};
ClockTime TimeOfDay();  // on a memory console: its settable clock
// The time of day on the universal clock (UTC), for a span between two
// readings: the same span as local time gives, without the time zone that
// the first reading of local time loads from the disk, and untouched by a
// change of the local clock (summer time). On a memory console: its
// settable clock, as TimeOfDay.
ClockTime UniversalTimeOfDay();

// Ends the process with code once console output is complete and the
// console is put back (ConStop).
[[noreturn]] void StopProgram(int code);

}  // namespace platform
