// The DOS services on Windows: the wide command line, directory lookup by
// listing with "*" (the host's own pattern matching differs from DOS's on
// "?" and on generated short names, so names are matched here), full paths
// from GetFullPathNameW, a rename that never replaces, file handles whose
// share modes keep other processes from writing, renaming or deleting a
// file while the run has it open, the local time and the process exit.
//
// Names are UTF-8 inside the program and UTF-16 at the host. What the host's
// error numbers mean here is win32_errors.cc's business: lookups and renames
// pass DOS's numbers on, streams report C runtime errno values, as on every
// host.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/text_threads.h"

namespace platform {

// --- names between UTF-8 and the host's UTF-16 ------------------------------

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

namespace {

// The full path the host makes of a name (the current directory before a
// relative one, "/" as "\\", "." and ".." resolved, a device's name as
// "\\.\\NUL"); the name as it is when the host cannot make one.
std::wstring FullPathOf(const std::wstring& wide) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return wide;
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

}  // namespace

// Every host call takes a name in this one spelling: the full path, so that
// a relative name, a name with "/" and one whose full path is long all reach
// the host as the same text. A full path of 260 characters or more (the
// classic limit, its closing NUL included) gets the prefix that makes the
// host pass it on unshortened: "\\?\\C:\\..." for a drive, "\\?\\UNC\\server\\..."
// for a share. A name that has the prefix, and a device's, stay as they are.
std::wstring HostName(std::string_view utf8) {
  std::wstring wide = Wide(utf8);
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
  std::wstring full = FullPathOf(wide);
  if (full.size() < MAX_PATH || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC" + full.substr(1);
  bool drivePath = full.size() >= 3 && full[1] == L':' && full[2] == L'\\';
  return drivePath ? L"\\\\?\\" + full : full;
}

// --- command line ----------------------------------------------------------

// The wide command line, split here: the runtime's argv is in the ANSI code
// page, which loses every character outside it.
void ArgCaptureProcess(int, const char* const*) {
  std::vector<std::string> texts = SplitCommandLine(Utf8FromWide(GetCommandLineW()));
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  ArgCapture(static_cast<int>(pointers.size()), pointers.data());
}

// --- the run's steps and the control handler --------------------------------

namespace {

// Held across steps by the handler once it has stopped the run, and taken
// again within a step by the same thread: a critical section, which the
// thread that holds it may enter again.
CRITICAL_SECTION& StepLock() {
  static CRITICAL_SECTION* lock = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return *lock;
}

constexpr DWORD kStopWaitMillis = 2000;

}  // namespace

RunStep::RunStep() { EnterCriticalSection(&StepLock()); }
RunStep::~RunStep() { LeaveCriticalSection(&StepLock()); }

void StopRunThread() {
  ULONGLONG start = GetTickCount64();
  while (!TryEnterCriticalSection(&StepLock())) {
    if (GetTickCount64() - start >= kStopWaitMillis) return;
    Sleep(1);
  }
}

// --- process start ---------------------------------------------------------

// A Windows process never has a closed stream's number handed to a file it
// opens; a missing standard handle still gets the null device, so that
// what is written there goes nowhere by design.
void EnsureStandardStreams() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD stream : streams) {
    HANDLE h = GetStdHandle(stream);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    DWORD access = stream == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(stream, null);
  }
}

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// A console takes UTF-16, not the UTF-8 bytes, and reads SGR sequences only
// in its VT mode, which Windows 10 and later have. Some versions take no
// more than 64 KiB in one write: the text goes in pieces, never splitting a
// surrogate pair.
void WriteTerminalText(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
    WriteStandardOutput(text);
    return;
  }
  std::fflush(stdout);
  SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const std::wstring wide = Wide(text);
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t n = std::min(kPiece, wide.size() - at);
    if (n == kPiece && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
    DWORD written = 0;
    if (!WriteConsoleW(out, wide.data() + at, static_cast<DWORD>(n), &written, nullptr)) break;
    at += n;
  }
  SetConsoleMode(out, mode);
}

// --- directory lookup ------------------------------------------------------

namespace {

// The host's attribute bits below 0x40 are DOS's own; a volume label never
// shows up here.
constexpr DWORD kDosBits = kReadOnly | kHidden | kSystem | kDirectory | kArchive;

Entry EntryFrom(DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
  Entry entry;
  entry.attribute = static_cast<unsigned>(attributes & kDosBits);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    entry.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow);
  }
  return entry;
}

// Why a plain name found nothing: its directory is there (no such file) or not.
int MissingCode(const std::string& directory) {
  DWORD attributes = GetFileAttributesW(HostName(directory.empty() ? "." : directory).c_str());
  bool isDirectory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return isDirectory ? kNoSuchFile : kNoSuchPath;
}

// A device has no attributes to ask for: a system file of no size. The host
// spells a device's name "\\.\\NUL" (NUL, CON, AUX, COM1 ... name devices in
// every folder); such a name is one whether or not the device opens here,
// so that opening it tells why not. A pipe is found when it opens.
bool FindAttributes(const std::string& name, Entry& entry) {
  std::wstring host = HostName(name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(host.c_str(), GetFileExInfoStandard, &data)) {
    entry = EntryFrom(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    return true;
  }
  entry = Entry{kSystem, 0};
  bool deviceName = host.starts_with(L"\\\\.\\") && host.find(L'\\', 4) == std::wstring::npos;
  return deviceName || NamesSpecialFile(name);
}

}  // namespace

Entry FindPlainEntry(const std::string& name, const std::string& directory, unsigned mask) {
  Entry entry;
  if (FindAttributes(name, entry)) {
    if (InMask(entry.attribute, mask)) {
      SetDosErr(0);
      return entry;
    }
  }
  SetDosErr(MissingCode(directory));
  return Entry{};
}

struct Listed {
  std::string name;
  Entry entry;
};

// The first match in byte order of the names, as on every host.
Entry FindPatternEntry(const std::string& directory, std::string_view pattern, unsigned mask) {
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileExW(HostName(directory + "*").c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) {
    SetDosErr(ListingCodeOfWin32(GetLastError()));
    return Entry{};
  }
  std::vector<Listed> matches;
  do {
    std::string name = Utf8FromWide(found.cFileName);
    if (name == "." || name == ".." || !WildMatch(pattern, name, true)) continue;
    matches.push_back(
        {name, EntryFrom(found.dwFileAttributes, found.nFileSizeHigh, found.nFileSizeLow)});
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  std::sort(matches.begin(), matches.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  for (const Listed& match : matches) {
    if (InMask(match.entry.attribute, mask)) {
      SetDosErr(0);
      return match.entry;
    }
  }
  SetDosErr(kNoMoreFiles);
  return Entry{};
}

// --- directory listing -----------------------------------------------------

namespace {

// A reparse point on a directory is a link (or junction) to one; on a file
// it leads to a file.
EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return EntryKind::File;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::LinkToDirectory;
  return EntryKind::Directory;
}

}  // namespace

bool HostListDirectory(const std::string& directory, std::vector<ListedEntry>& entries,
                       int& error) {
  std::string pattern = directory.empty() ? std::string(".") : directory;
  if (kPathSeparators.find(pattern.back()) == std::string_view::npos) pattern += '\\';
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileExW(HostName(pattern + "*").c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) {
    error = ErrnoOfWin32(GetLastError());
    return false;
  }
  do {
    std::string name = Utf8FromWide(found.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({name, KindOf(found.dwFileAttributes)});
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return true;
}

// --- paths -----------------------------------------------------------------

bool NamesFoldCase() { return true; }

// A name the host cannot make a full path of stays as typed.
std::string ExpandPath(std::string_view path) {
  std::string result = Utf8FromWide(FullPathOf(Wide(path.empty() ? std::string_view(".") : path)));
  for (char& c : result) c = UpcaseChar(c);
  return result;
}

// --- renaming --------------------------------------------------------------

namespace {

void LetGoOf(const FileId& file);

}  // namespace

namespace {

// A virus scanner or an indexer opens a file that has just arrived for a
// moment, sharing nothing: a sharing violation is tried again for about a
// second before it counts as another program's lock. True when the last
// error is one and there are tries left, after a pause.
constexpr int kSharingTries = 9;
constexpr DWORD kSharingPauseMillis = 125;

bool TryAgainAfterSharing(int& tries) {
  if (!IsSharingError(GetLastError()) || ++tries >= kSharingTries) return false;
  Sleep(kSharingPauseMillis);
  return true;
}

}  // namespace

// Without MOVEFILE_REPLACE_EXISTING the host refuses a taken name in the
// same step as the rename; no copy either, so another drive is refused. A
// move onto the file's own entry (the same name once case folds, or another
// link of it) the host reports as done: that name is taken, too.
int RenameNoReplace(const char* oldName, const char* newName) {
  RunStep step;
  if (SameEntry(oldName, newName)) return ERROR_ALREADY_EXISTS;
  LetGoOf(IdentityOf(oldName));
  int tries = 0;
  do {
    if (MoveFileExW(HostName(oldName).c_str(), HostName(newName).c_str(), 0)) return 0;
  } while (TryAgainAfterSharing(tries));
  return static_cast<int>(GetLastError());
}

int RenameEntry(std::string_view oldName, std::string_view newName, int* hostError) {
  DWORD error = static_cast<DWORD>(
      RenameNoReplace(std::string(oldName).c_str(), std::string(newName).c_str()));
  int code = RenameCodeOfWin32(error);
  if (hostError != nullptr)
    *hostError = code == 0 || code == kRenameLocked ? 0 : ErrnoOfWin32(error);
  return code;
}

namespace {

// The volume and the file's index name a file whatever name it was reached by.
FileId IdentityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return FileId{};
  return FileId{true, info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A handle for questions only (no reading, no writing), whoever holds the file.
HANDLE OpenForQuestions(std::string_view name, DWORD flags) {
  return CreateFileW(HostName(name).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

}  // namespace

FileId IdentityOf(std::string_view name) {
  HANDLE h = OpenForQuestions(name, 0);
  if (h == INVALID_HANDLE_VALUE) return FileId{};
  FileId id = IdentityOfHandle(h);
  CloseHandle(h);
  return id;
}

// A disk file or directory answers FILE_TYPE_DISK; a device (CON, NUL, a
// serial port) or a pipe does not. The system attribute says nothing here.
bool NamesSpecialFile(std::string_view name) {
  HANDLE h = OpenForQuestions(name, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(h);
  CloseHandle(h);
  return type != FILE_TYPE_DISK;
}

bool NamesBrokenLink(std::string_view name) {
  DWORD attributes = GetFileAttributesW(HostName(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  HANDLE h = OpenForQuestions(name, 0);  // through the link
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// --- file handles ----------------------------------------------------------

namespace {

// A kernel handle's significant bits fit 32 even on 64-bit Windows, which
// keeps them so for 32-bit processes: a stream's descriptor holds one.
int FdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

// At most this much in one ReadFile or WriteFile, whose counts are 32 bits.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// The output open for writing, so that an interrupted run can have it
// deleted although no one else may, and so that it can be moved to its name
// while still locked; INVALID_HANDLE_VALUE when none is.
HANDLE gOpenOutput = INVALID_HANDLE_VALUE;
std::string gOpenOutputName;
// The open output is a new file that has no name of its place yet: the only
// kind an interruption may remove.
bool gOutputUnnamed = false;

// The files open for reading (the input, the file an output replaces).
// Their share mode lets no one delete them, this process included, so none
// can be renamed, replaced or lose a name while open: a step that must do
// that, once the reading is done, closes it first (and its later close is
// then a no-op).
std::vector<HANDLE> gReading, gLetGo;

// Renames an open file through its own handle, which needs no sharing.
bool RenameHandle(HANDLE h, const std::string& to, bool replace) {
  std::wstring target = HostName(to);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  return SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// A file the run creates like its input takes the input's read-only,
// hidden, system and archive marks from its first byte. The handle that
// creates a read-only file may still write it; a partial file loses the mark
// before it is removed (DisposeOpenOutput).
DWORD AttributesLike(int modelFd) {
  BY_HANDLE_FILE_INFORMATION model;
  if (modelFd < 0 || !GetFileInformationByHandle(HandleOf(modelFd), &model)) {
    return FILE_ATTRIBUTE_NORMAL;
  }
  DWORD kept = model.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

// The new file takes the model's access list, protected from the folder's
// as the model's is or inheriting as the model's does, so that a file only
// the sysop may read stays so; and the model's owner where this process may
// give a file away. A second handle of the new file asks for those rights
// alone: a share mode guards a file's data and deletion, never these.
void SecurityLike(HANDLE file, int modelFd) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(HandleOf(modelFd), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION;
  constexpr DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE rights = ReOpenFile(file, WRITE_DAC | WRITE_OWNER, kAnyShare, 0);
  if (rights == INVALID_HANDLE_VALUE) rights = ReOpenFile(file, WRITE_DAC, kAnyShare, 0);
  if (rights != INVALID_HANDLE_VALUE) {
    SetSecurityInfo(rights, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                    nullptr, dacl, nullptr);
    SetSecurityInfo(rights, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                    nullptr);
    CloseHandle(rights);
  }
  LocalFree(descriptor);
}

// A device (NUL, CON, a serial port) or a pipe is written as it stands:
// shared with whoever else uses it (two runs may write to NUL at once),
// never emptied, and with no file index to compare.
int OpenDevice(const std::string& name, int& error) {
  HANDLE h = CreateFileW(HostName(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenErrorOfWin32(GetLastError());
    return -1;
  }
  if (GetFileType(h) == FILE_TYPE_DISK) {  // a file took the name since it was asked about
    CloseHandle(h);
    error = kNotAsAsked;
    return -1;
  }
  return FdOf(h);
}

}  // namespace

int FdOpen(const std::string& name, OpenMode mode, int& error, int modelFd, const FileId* asked) {
  RunStep step;
  if (mode == OpenMode::Asked && NamesSpecialFile(name)) return OpenDevice(name, error);
  DWORD access = GENERIC_WRITE | DELETE, share = 0, disposition = OPEN_EXISTING;
  // Never through a link: a name planted as one does not lead elsewhere.
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT;
  switch (mode) {
    case OpenMode::Read:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      flags = FILE_FLAG_SEQUENTIAL_SCAN;
      break;
    case OpenMode::New:
      disposition = CREATE_NEW;
      flags |= AttributesLike(modelFd);
      break;
    case OpenMode::Asked:
      break;
  }
  HANDLE h;
  int tries = 0;
  do {
    h = CreateFileW(HostName(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
  } while (h == INVALID_HANDLE_VALUE && TryAgainAfterSharing(tries));
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenErrorOfWin32(GetLastError());
    return -1;
  }
  if (mode == OpenMode::New && modelFd >= 0) SecurityLike(h, modelFd);
  if (mode == OpenMode::Asked) {
    // Emptied only once it is the file asked about and locked, so that a
    // refused run changes nothing.
    if (IdentityOfHandle(h) != *asked) {
      CloseHandle(h);
      error = kNotAsAsked;
      return -1;
    }
    if (!SetEndOfFile(h)) {
      error = ErrnoOfWin32(GetLastError());
      CloseHandle(h);
      return -1;
    }
  }
  if (mode == OpenMode::Read) {
    gReading.push_back(h);
  } else {
    gOpenOutput = h;
    gOpenOutputName = name;
  }
  return FdOf(h);
}

std::size_t FdRead(int fd, char* buffer, std::size_t room, int& error) {
  DWORD n = 0;
  if (ReadFile(HandleOf(fd), buffer, static_cast<DWORD>(std::min(room, kMaxTransfer)), &n,
               nullptr)) {
    return n;
  }
  DWORD failure = GetLastError();
  if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF) error = ErrnoOfWin32(failure);
  return 0;
}

int FdWriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &n,
                   nullptr)) {
      return ErrnoOfWin32(GetLastError());
    }
    if (n == 0) return EIO;  // no progress and no reason: never spin
    data += n;
    size -= n;
  }
  return 0;
}

// The host gathers writes only for unbuffered files: two writes, in order.
int FdWritePair(int fd, const char* first, std::size_t firstSize, const char* second,
                std::size_t secondSize) {
  int error = FdWriteAll(fd, first, firstSize);
  return error != 0 ? error : FdWriteAll(fd, second, secondSize);
}

namespace {

// Takes the handle out of the list; false when it was not there.
bool Drop(std::vector<HANDLE>& handles, HANDLE h) {
  auto found = std::find(handles.begin(), handles.end(), h);
  if (found == handles.end()) return false;
  handles.erase(found);
  return true;
}

}  // namespace

int FdClose(int fd) {
  RunStep step;
  HANDLE h = HandleOf(fd);
  if (h == gOpenOutput) {
    gOpenOutput = INVALID_HANDLE_VALUE;
    gOutputUnnamed = false;
  }
  if (Drop(gLetGo, h)) return 0;
  Drop(gReading, h);
  return CloseHandle(h) ? 0 : ErrnoOfWin32(GetLastError());
}

int FdOfStandardInput(int& error) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                       &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    error = ErrnoOfWin32(GetLastError());
    return -1;
  }
  return FdOf(own);
}

// The console takes the standard output handle it finds at its start.
int FdSetOutputAside(int& error) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE))) {
    error = ErrnoOfWin32(GetLastError());
    return -1;
  }
  return FdOf(output);
}

// A console's control events come on a thread of their own: nothing to hold.
void HoldSignals(bool) {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

// Sleep lasts a tick of the system's timer, 1 to 16 ms: a thread that
// would nap sleeps until woken instead.
bool Nap(int) { return false; }
void KeepNapsShort() {}

char* AllocateAligned(std::size_t alignment, std::size_t size) {
  return static_cast<char*>(_aligned_malloc(size, alignment));
}

void FreeAligned(char* bytes) { _aligned_free(bytes); }

namespace {

// Closes every file open for reading that is this file, so that its name
// can be moved or removed; their reading is done.
void LetGoOf(const FileId& file) {
  if (!file.known) return;
  for (std::size_t i = 0; i < gReading.size();) {
    HANDLE h = gReading[i];
    if (IdentityOfHandle(h) != file) {
      ++i;
      continue;
    }
    CloseHandle(h);
    gReading.erase(gReading.begin() + static_cast<std::ptrdiff_t>(i));
    gLetGo.push_back(h);
  }
}

std::string InPlace(const Place& place, std::string_view name) {
  return place.directory + std::string(name);
}

std::string InGuarded(const GuardNames& guards, const char* name) {
  return std::string(guards.directory) + name;
}

}  // namespace

// --- a file's place --------------------------------------------------------

// The directory is held open without sharing its deletion: while the run
// holds it, no one can rename it or remove it, and every step by its full
// path reaches the same directory.
int FdOpenDirectory(const std::string& directory, int& error) {
  RunStep step;
  HANDLE h =
      CreateFileW(HostName(ExpandPath(directory)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoOfWin32(GetLastError());
    return -1;
  }
  return FdOf(h);
}

void FdCloseDirectory(int dir) { CloseHandle(HandleOf(dir)); }

FileId IdentityOfOpen(int fd) { return fd < 0 ? FileId{} : IdentityOfHandle(HandleOf(fd)); }

FileId IdentityAt(const Place& place, std::string_view name) {
  if (place.dir == -1) return FileId{};
  if (name == ".") return IdentityOfHandle(HandleOf(place.dir));
  HANDLE h = OpenForQuestions(InPlace(place, name), FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return FileId{};
  FileId id = IdentityOfHandle(h);
  CloseHandle(h);
  return id;
}

// Only a disk file can be a file of the run's; a console, a pipe or NUL is
// no file to compare.
bool IsOwnStandardStream(const FileId& file) {
  if (!file.known) return false;
  for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(stream);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) continue;
    if (IdentityOfHandle(h) == file) return true;
  }
  return false;
}

// Open somewhere without sharing its deletion: a run's input or output, or
// another program's file that may not be renamed.
bool LockedByOthers(std::string_view name) {
  HANDLE h = CreateFileW(HostName(name).c_str(), DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Others may read it, no one may write, rename or delete it; never through
// a link. A second run writing it back finds the lock of the first on a
// byte far beyond any file's end, which keeps no reader from the text.
int FdOpenInAt(const Place& place, int& error) {
  RunStep step;
  const std::wstring name = HostName(InPlace(place, place.leaf));
  HANDLE h;
  int tries = 0;
  do {
    h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  } while (h == INVALID_HANDLE_VALUE && TryAgainAfterSharing(tries));
  if (h == INVALID_HANDLE_VALUE) {
    error = OpenErrorOfWin32(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD kNoFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & kNoFile) != 0) {
    CloseHandle(h);
    error = kNotAsAsked;
    return -1;
  }
  OVERLAPPED beyond{};
  beyond.Offset = 0xFFFFFFFE;
  beyond.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
    CloseHandle(h);
    error = kLockedElsewhere;
    return -1;
  }
  gReading.push_back(h);
  return FdOf(h);
}

namespace {

// A name of the hidden form whose number is the file's own index, with no
// other name and open nowhere (no share at all is granted): a leftover.
void RemoveIfLeftover(const Place& place, const std::string& name) {
  std::string_view number = std::string_view(name).substr(kHiddenPrefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return;
  HANDLE h = CreateFileW(HostName(InPlace(place, name)).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
      std::to_string(IdentityOfHandle(h).file) == number) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
  }
  CloseHandle(h);
}

void RemoveLeftovers(const Place& place) {
  WIN32_FIND_DATAW found;
  std::string pattern = InPlace(place, std::string(kHiddenPrefix) + "*");
  HANDLE listing = FindFirstFileExW(HostName(pattern).c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    names.push_back(Utf8FromWide(found.cFileName));
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  for (const std::string& name : names) RemoveIfLeftover(place, name);
}

}  // namespace

// Made under a name of this process, then given its hidden name through
// its own handle: once it has that, it is open and can be told apart. Read
// and write, so that the run can compare it with its input. Every new file
// gets a hidden name: Windows makes no file without one.
int FdNewAt(const Place& place, int modelFd, std::string& hidden, int& error, bool) {
  RunStep step;
  hidden.clear();
  RemoveLeftovers(place);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string first = std::string(kHiddenPrefix) + "new-" +
                        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    HANDLE h = CreateFileW(HostName(InPlace(place, first)).c_str(),
                           GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_SEQUENTIAL_SCAN | AttributesLike(modelFd), nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) {
      error = OpenErrorOfWin32(GetLastError());
      return -1;
    }
    if (modelFd >= 0) SecurityLike(h, modelFd);
    std::string name = std::string(kHiddenPrefix) + std::to_string(IdentityOfHandle(h).file);
    if (!RenameHandle(h, InPlace(place, name), false)) {
      error = ErrnoOfWin32(GetLastError());
      FILE_DISPOSITION_INFO dispose{TRUE};
      SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
      CloseHandle(h);
      return -1;
    }
    hidden = name;
    gOpenOutput = h;
    gOpenOutputName = InPlace(place, name);
    gOutputUnnamed = true;
    return FdOf(h);
  }
  error = EEXIST;
  return -1;
}

namespace {

// The open new file goes when it is closed; a read-only mark taken from its
// model is lifted first, as a read-only file is not deleted.
bool DisposeOpenOutput() {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(gOpenOutput, FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(gOpenOutput, FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace

// Moved through its own handle, which needs no sharing; a file it replaces
// is let go of first where this run reads it.
int FdPlace(const TextOut& out, std::string& hidden, const FileId* replaces) {
  RunStep step;
  Place place{out.dir, out.directory, out.leaf};
  if (replaces != nullptr) {
    if (IdentityAt(place, out.leaf) != *replaces) return kNotAsAsked;
    LetGoOf(*replaces);
  }
  // A read-only file is not replaced: its mark is lifted for the move and
  // put back on the original, which lives on under its backup name.
  const std::wstring target = HostName(InPlace(place, out.leaf));
  const DWORD old = replaces != nullptr ? GetFileAttributesW(target.c_str()) : 0;
  const bool readOnly = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  int tries = 0;
  while (!RenameHandle(HandleOf(out.fd), InPlace(place, out.leaf), replaces != nullptr)) {
    if (TryAgainAfterSharing(tries)) continue;
    DWORD error = GetLastError();
    if (readOnly) SetFileAttributesW(target.c_str(), old);
    return ErrnoOfWin32(error);
  }
  if (readOnly && gGuards.backupSet) {
    SetFileAttributesW(HostName(InGuarded(gGuards, gGuards.backup)).c_str(), old);
  }
  hidden.clear();
  gOpenOutputName = InPlace(place, out.leaf);
  gOutputUnnamed = false;
  return 0;
}

int FdRemoveAt(int, const std::string& directory, const std::string& name) {
  RunStep step;
  if (gOpenOutput != INVALID_HANDLE_VALUE && gOpenOutputName == directory + name) {
    if (DisposeOpenOutput()) return 0;
  } else if (DeleteFileW(HostName(directory + name).c_str())) {
    return 0;
  }
  return ErrnoOfWin32(GetLastError());
}

int FdSync(int fd) { return FlushFileBuffers(HandleOf(fd)) ? 0 : ErrnoOfWin32(GetLastError()); }

// NTFS writes a directory's entries through its own journal: there is no
// call to flush them.
int FdSyncDirectory(int) { return 0; }

std::int64_t FdSize(int fd) {
  LARGE_INTEGER size;
  if (GetFileType(HandleOf(fd)) != FILE_TYPE_DISK || !GetFileSizeEx(HandleOf(fd), &size)) return -1;
  return size.QuadPart;
}

// A read at an offset moves the file's position here: it is put back.
std::size_t FdReadAt(int fd, char* buffer, std::size_t room, std::int64_t offset, int& error) {
  HANDLE h = HandleOf(fd);
  LARGE_INTEGER here{}, zero{};
  SetFilePointerEx(h, zero, &here, FILE_CURRENT);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD n = 0;
  BOOL ok = ReadFile(h, buffer, static_cast<DWORD>(std::min(room, kMaxTransfer)), &n, &at);
  DWORD failure = GetLastError();
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (ok) return n;
  if (failure != ERROR_HANDLE_EOF) error = ErrnoOfWin32(failure);
  return 0;
}

std::string OwnerChange(const TextOut&, int) { return ""; }

// A hard link where the volume has them (CreateHardLinkW never replaces);
// where it has none (FAT), a move that never replaces.
int LinkBackup(const Place& place, const TextIn& in, std::string_view backup, bool& linked) {
  RunStep step;
  const std::string target = InPlace(place, backup), source = InPlace(place, place.leaf);
  const FileId input = IdentityOfOpen(in.fd);
  linked = true;
  if (IdentityAt(place, place.leaf) != input) return kNotAsAsked;
  if (CreateHardLinkW(HostName(target).c_str(), HostName(source).c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) {
    LetGoOf(input);
    if (CreateHardLinkW(HostName(target).c_str(), HostName(source).c_str(), nullptr)) return 0;
    error = GetLastError();
  }
  if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
    return error == ERROR_SHARING_VIOLATION ? kLockedElsewhere : ErrnoOfWin32(error);
  }
  linked = false;
  int moved = RenameNoReplace(source.c_str(), target.c_str());
  return moved == 0 ? 0 : ErrnoOfWin32(static_cast<DWORD>(moved));
}

// --- guards for an interrupted run -----------------------------------------

// Called from the console's control handler too, on a thread of its own
// while the run's thread goes on: the new file is still open, and then (as
// no one else may delete it) it goes when the process ends and closes it.
void RemoveHiddenForGuard(const GuardNames&) {
  DWORD saved = GetLastError();
  if (gOpenOutput != INVALID_HANDLE_VALUE && gOutputUnnamed) DisposeOpenOutput();
  SetLastError(saved);
}

// With the run stopped between its steps: a new file it had not yet
// guarded goes as a guarded one does.
void RemoveUnguardedOutput() {
  if (!gGuards.hiddenSet) RemoveHiddenForGuard(gGuards);
}

void UnlinkBackupForGuard(const GuardNames& guards) {
  DWORD saved = GetLastError();
  const FileId input{true, guards.volume, guards.file};
  if (IdentityOf(InGuarded(guards, guards.leaf)) == input &&
      IdentityOf(InGuarded(guards, guards.backup)) == input) {
    LetGoOf(input);
    // A read-only file has no name taken away: the mark is lifted for it and
    // put back on the original.
    const std::wstring original = HostName(InGuarded(guards, guards.leaf));
    const DWORD marks = GetFileAttributesW(original.c_str());
    const bool readOnly = marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(original.c_str(), marks & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(HostName(InGuarded(guards, guards.backup)).c_str());
    if (readOnly) SetFileAttributesW(original.c_str(), marks);
  }
  SetLastError(saved);
}

void RenameBackForGuard(const GuardNames& guards) {
  DWORD saved = GetLastError();
  RenameNoReplace(InGuarded(guards, guards.backup).c_str(), InGuarded(guards, guards.leaf).c_str());
  SetLastError(saved);
}

// --- clock and process -----------------------------------------------------

ClockTime HostTimeOfDay() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return ClockTime{now.wHour, now.wMinute, std::min<unsigned>(now.wSecond, 59),
                   now.wMilliseconds / 10u};
}

}  // namespace platform
