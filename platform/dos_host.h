// What the portable half of the DOS services (dos.cc) needs of the host half
// (dos_*.cc): raw file descriptors, the no-replace rename and the storage of
// the run guards. Not for use outside the platform layer.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace platform {

// Read: an existing file, shared lock. New: exclusively a new file, never
// through a link, made like the model descriptor when one is given (see
// CreateTextOut). Asked: the existing file `asked`, not through a link,
// emptied once locked. New and Asked take an exclusive lock.
enum class OpenMode { Read, New, Asked };

// A descriptor, or -1 with error set to the host's errno, kLockedElsewhere
// or kNotAsAsked; a file that could not be locked is left as it was.
int FdOpen(const std::string& name, OpenMode mode, int& error, int modelFd = -1,
           const FileId* asked = nullptr);
// The directory of a place, opened; -1 with error set (errno).
int FdOpenDirectory(const std::string& directory, int& error);
void FdCloseDirectory(int dir);
// The input of a write-back at its place (see OpenTextInAt); -1 with error set.
int FdOpenInAt(const Place& place, int& error);
// A new file in the place's directory (see NewTextOutAt); hidden takes its
// hidden name, empty while it has none. Without `nameless` it gets a hidden
// name even where the file system could make it without one. -1 with error
// set.
int FdNewAt(const Place& place, int modelFd, std::string& hidden, int& error, bool nameless);
// The open new file takes the place's name (see PlaceTextOut); hidden is
// emptied once the file no longer has it. 0 or errno.
int FdPlace(const TextOut& out, std::string& hidden, const FileId* replaces);
// Removes a hidden name of the place's directory; 0 or errno.
int FdRemoveAt(int dir, const std::string& directory, const std::string& name);
int FdSync(int fd);            // the file's bytes to the disk; 0 or errno
int FdSyncDirectory(int dir);  // the directory's entries to the disk; 0 or errno
std::int64_t FdSize(int fd);   // a regular file's size now; -1 for anything else
// Bytes read at the offset, without moving the file's position; 0 at the
// end or on a failure (error set).
std::size_t FdReadAt(int fd, char* buffer, std::size_t room, std::int64_t offset, int& error);
// Bytes read into buffer; 0 at the file's end or on failure (error set).
std::size_t FdRead(int fd, char* buffer, std::size_t room, int& error);
// Writes all of data, through partial writes and interruptions; 0 or errno.
int FdWriteAll(int fd, const char* data, std::size_t size);
// Writes all of first and then all of second, in one call where it can.
int FdWritePair(int fd, const char* first, std::size_t firstSize, const char* second,
                std::size_t secondSize);
int FdClose(int fd);  // 0 or errno
// A descriptor of its own on the standard input, or -1 with error set.
int FdOfStandardInput(int& error);
// The process's standard output as a descriptor of its own, standard error
// put in its place; -1 with error set when that fails.
int FdSetOutputAside(int& error);

// Memory on a boundary of alignment (a power of two that divides size), or
// null; FreeAligned gives it back.
char* AllocateAligned(std::size_t alignment, std::size_t size);
void FreeAligned(char* bytes);

// Renames without ever replacing an existing name; 0 or errno. Uses only
// async-signal-safe calls, so the signal handler can put a backup back.
int RenameNoReplace(const char* oldName, const char* newName);

// What the signal handler acts on, copied into fixed storage when set so
// that the handler never touches the heap. A flag goes up only after its
// names are complete; a name too long for the storage leaves its guard off.
// Room for names many directories deep, beyond the host's limit for one name.
constexpr std::size_t kGuardName = 1 << 15;
struct GuardNames {
  int dir;
  char directory[kGuardName];
  char leaf[kGuardName];
  char hidden[kGuardName];
  char backup[kGuardName];
  std::uint64_t volume, file;  // the input the backup is a name of
  volatile std::sig_atomic_t hiddenSet;
  volatile std::sig_atomic_t backupSet;
  volatile std::sig_atomic_t linked;
};
extern GuardNames gGuards;
// The guards' steps, async-signal-safe on POSIX: the hidden name removed;
// the backup link removed while both names still are the input; a renamed
// backup put back under the original name, never replacing.
void RemoveHiddenForGuard(const GuardNames& guards);
void UnlinkBackupForGuard(const GuardNames& guards);
void RenameBackForGuard(const GuardNames& guards);

// --- names at a host whose calls take UTF-16 (dos_win32.cc) ---------------

std::wstring Wide(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
// As Wide, with the prefix that passes a full path over 259 characters on.
std::wstring HostName(std::string_view utf8);

// The Windows command line as the C runtime splits it: the program's name,
// then each argument (blanks apart, quotes and the backslashes before them
// undone). UTF-8 in and out.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The run's thread and the console's control handler, which Windows runs
// on a thread of its own, never act at once: the run holds a RunStep around
// each step on the console or on its files, and the handler stops the run
// (StopRunThread) before it draws or runs the guards. A step never waits
// for input.
struct RunStep {
  RunStep();
  ~RunStep();
  RunStep(const RunStep&) = delete;
  RunStep& operator=(const RunStep&) = delete;
};
// Waits until the run is between two steps and keeps it from the next; gives
// up after two seconds, as the handler has only a few before Windows ends
// the process.
void StopRunThread();
// With the run stopped: an output still open that the run had not yet
// guarded (it was stopped between creating and guarding it) is removed as a
// guarded one is.
void RemoveUnguardedOutput();

// --- what a Win32 error number means here (win32_errors.cc, host-free) ----

int ErrnoOfWin32(unsigned long error);  // for streams and ErrorText: EIO when unknown
// Another process holds the file open against the share mode asked for, or
// holds a lock on it.
bool IsSharingError(unsigned long error);
// RenameEntry's code: 0, kRenameLocked, kFileExists, DOS's own number
// (kNoSuchFile, kNoSuchPath, kAccessDenied, kNotSameDevice), or
// kGeneralFailure.
int RenameCodeOfWin32(unsigned long error);
// An open's error: kLockedElsewhere for a sharing error, else the errno.
int OpenErrorOfWin32(unsigned long error);
// FindEntry's DosErr when a directory cannot be listed: kAccessDenied,
// kNoMoreFiles or kNoSuchPath.
int ListingCodeOfWin32(unsigned long error);

// --- what every host's lookup and paths share (dos.cc) ---------------------

// "?" takes one character, "*" any run; every other character stands for
// itself. fold: letters match either case.
bool WildMatch(std::string_view pattern, std::string_view name, bool fold);
// The entry's bits 0x02, 0x04, 0x08 and 0x10 are all in the mask.
bool InMask(unsigned attribute, unsigned mask);
// A time of day from milliseconds since midnight, within the day.
ClockTime ClockFromMillis(std::int64_t millis);
// A path as text alone, where the separator alone starts a full path: the
// current directory before a relative one, "." components dropped, ".."
// dropping itself and the one before but never the root, a doubled
// separator counted once, a trailing one kept. No letter case changes.
std::string ExpandText(std::string_view path, std::string_view currentDirectory);
// The C library's error number as a DOS error number (kNoSuchFile ...).
int DosCodeOfErrno(int error);

// --- what each host gives the host-free half --------------------------------

// The lookups behind FindEntry: a name without wildcards (its directory
// part given apart, for the error code), and a pattern matched against the
// directory's listing, the first match in byte order of the names. Both set
// DosErr.
Entry FindPlainEntry(const std::string& name, const std::string& directory, unsigned mask);
Entry FindPatternEntry(const std::string& directory, std::string_view pattern, unsigned mask);
// The entries of a directory as ListDirectory gives them, in the order the
// host lists them.
bool HostListDirectory(const std::string& directory, std::vector<ListedEntry>& entries, int& error);
// The wall clock's time of day.
ClockTime HostTimeOfDay();

}  // namespace platform
