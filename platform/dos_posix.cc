// The DOS services on a POSIX host: directory lookup over stat and readdir,
// path expansion as the kernel resolves names, a rename that never
// replaces, raw descriptors with their locks, the wall clock and the process
// exit.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/xattr.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/text_threads.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

void ArgCaptureProcess(int argc, const char* const* argv) { ArgCapture(argc, argv); }

// --- names longer than the host's limit ------------------------------------

namespace {

#ifdef O_PATH
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A name as the kernel takes it: a name shorter than PATH_MAX as it stands,
// a longer one (a file in a directory more than 4,096 bytes deep) as a
// directory opened a piece at a time and the rest of the name inside it.
// Allocation-free, so that the signal handler can use it.
struct AtName {
  int dir = AT_FDCWD;
  const char* leaf = nullptr;  // relative to dir
  int error = 0;               // the directory could not be reached
  explicit AtName(const char* name);
  ~AtName() {
    if (dir >= 0) close(dir);
  }
  AtName(const AtName&) = delete;
  AtName& operator=(const AtName&) = delete;
};

AtName::AtName(const char* name) : leaf(name) {
  const char* rest = name;
  if (std::strlen(rest) < PATH_MAX) return;
  if (*rest == '/') {
    dir = open("/", kDirectoryHandle);
    while (*rest == '/') ++rest;
  }
  char piece[PATH_MAX];
  while (dir != -1 && std::strlen(rest) >= PATH_MAX) {
    // The longest run of whole components that the kernel takes at once.
    std::size_t cut = PATH_MAX - 1;
    while (cut > 0 && rest[cut] != '/') --cut;
    if (cut == 0) {
      error = ENAMETOOLONG;  // one component longer than any name can be
      break;
    }
    std::memcpy(piece, rest, cut);
    piece[cut] = '\0';
    int next = openat(dir, piece, kDirectoryHandle);
    if (next < 0) error = errno;
    if (dir >= 0) close(dir);
    dir = next;
    rest += cut;
    while (*rest == '/') ++rest;
  }
  if (dir == -1 && error == 0) error = errno;
  leaf = *rest != '\0' ? rest : ".";
}

int StatName(const char* name, struct stat& st, int flags = 0) {
  AtName at(name);
  if (at.error != 0) {
    errno = at.error;
    return -1;
  }
  return fstatat(at.dir, at.leaf, &st, flags);
}

int OpenName(const char* name, int flags, mode_t mode = 0) {
  AtName at(name);
  if (at.error != 0) {
    errno = at.error;
    return -1;
  }
  int fd;
  do {
    fd = openat(at.dir, at.leaf, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// --- process start ---------------------------------------------------------

// One poll asks after all three: a closed descriptor answers POLLNVAL.
void EnsureStandardStreams() {
  pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(streams, 3, 0) < 0) {
    for (pollfd& p : streams)
      p.revents = fcntl(p.fd, F_GETFD) == -1 && errno == EBADF ? POLLNVAL : 0;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if ((streams[fd].revents & POLLNVAL) == 0) continue;
    // The lowest free descriptor: the closed one, as the lower ones are open.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// A POSIX terminal reads UTF-8 and SGR as they come.
void WriteTerminalText(std::string_view text) { WriteStandardOutput(text); }

// --- directory lookup ------------------------------------------------------

namespace {

// The name an entry is known by: the last component that is not empty.
std::string_view EntryName(std::string_view path) {
  while (path.size() > 1 && path.back() == kPathSeparator) path.remove_suffix(1);
  std::size_t slash = path.rfind(kPathSeparator);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The DOS attribute byte of an entry. The host has no hidden or system bits,
// so a dot-file is hidden and anything that is neither a file nor a directory
// (device, FIFO, socket) is a system entry. "." and ".." are plain directories.
unsigned AttributesOf(const std::string& path, const struct stat& st) {
  std::string_view name = EntryName(path);
  unsigned attribute = 0;
  if (S_ISDIR(st.st_mode)) {
    attribute |= kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attribute |= kArchive;
  } else {
    attribute |= kSystem;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attribute |= kHidden;
  AtName at(path.c_str());
  if (at.error != 0 || faccessat(at.dir, at.leaf, W_OK, AT_EACCESS) != 0) attribute |= kReadOnly;
  return attribute;
}

// A stat'ed entry as a lookup result, or nothing when the mask leaves it out
// or the stat fails (statError, when given, takes its errno; else 0).
bool TakeEntry(const std::string& path, unsigned mask, Entry& entry, int* statError = nullptr) {
  struct stat st;
  int error = StatName(path.c_str(), st) == 0 ? 0 : errno;
  if (statError != nullptr) *statError = error;
  if (error != 0) return false;
  unsigned attribute = AttributesOf(path, st);
  if (!InMask(attribute, mask)) return false;
  entry.attribute = attribute;
  entry.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  return true;
}

// Why a plain name found nothing (its stat failed with statError, or 0 when
// the mask left it out): a directory on its way may not be searched, or its
// directory is there (no such file), or not.
int MissingCode(int statError, const std::string& directory) {
  struct stat st;
  if (statError == EACCES) return kAccessDenied;
  std::string where = directory.empty() ? "." : directory;
  if (StatName(where.c_str(), st) == 0 && S_ISDIR(st.st_mode)) return kNoSuchFile;
  return kNoSuchPath;
}

}  // namespace

Entry FindPlainEntry(const std::string& name, const std::string& directory, unsigned mask) {
  Entry entry;
  int statError = 0;
  if (TakeEntry(name, mask, entry, &statError)) {
    SetDosErr(0);
    return entry;
  }
  SetDosErr(MissingCode(statError, directory));
  return Entry{};
}

// The first match in byte order, so that a lookup gives the same entry on
// every file system whatever order its directory lists.
Entry FindPatternEntry(const std::string& directory, std::string_view pattern, unsigned mask) {
  int fd =
      OpenName(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    SetDosErr(errno == EACCES ? kAccessDenied : kNoSuchPath);
    if (fd >= 0) close(fd);
    return Entry{};
  }
  std::vector<std::string> names;
  while (const dirent* item = readdir(listing)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (WildMatch(pattern, name, NamesFoldCase())) names.emplace_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  Entry entry;
  for (const std::string& name : names) {
    if (TakeEntry(directory + name, mask, entry)) {
      SetDosErr(0);
      return entry;
    }
  }
  SetDosErr(kNoMoreFiles);
  return Entry{};
}

// --- directory listing -----------------------------------------------------

namespace {

EntryKind KindOf(int dir, const char* name) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  const bool link = S_ISLNK(st.st_mode);
  if (link && fstatat(dir, name, &st, 0) != 0) return EntryKind::Other;
  if (S_ISDIR(st.st_mode)) return link ? EntryKind::LinkToDirectory : EntryKind::Directory;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

}  // namespace

bool HostListDirectory(const std::string& directory, std::vector<ListedEntry>& entries,
                       int& error) {
  int fd =
      OpenName(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  while (const dirent* item = readdir(listing)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), KindOf(fd, item->d_name)});
  }
  closedir(listing);
  return true;
}

// --- paths -----------------------------------------------------------------

bool NamesFoldCase() {
#ifdef __APPLE__
  return true;  // APFS and HFS+ fold letter case unless formatted otherwise
#else
  return false;
#endif
}

namespace {

// Empty when the directory has no name any more (removed while current).
std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// The kernel gives up after this many links in one name (ELOOP).
constexpr int kMostLinks = 40;

// Walks a name as the kernel does, a component at a time from a directory
// held open (so that depth is no limit), with its text beside it.
struct Walk {
  std::string text;  // the directories walked so far, without a closing "/"
  int dir = -1;
  std::vector<std::string> ahead;  // components still to walk, the next one last
  bool missing = false;            // from here on the name does not exist: text alone
  int links = 0;
};

void PushComponents(Walk& walk, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = std::min(path.find(kPathSeparator, start), path.size());
    parts.emplace_back(path.substr(start, stop - start));
    start = stop + 1;
  }
  walk.ahead.insert(walk.ahead.end(), parts.rbegin(), parts.rend());
}

// At the root, or in the current directory, whose path is given.
void StartAt(Walk& walk, bool atRoot, const std::string& current = "") {
  if (walk.dir >= 0) close(walk.dir);
  walk.text = atRoot ? "" : current;
  if (walk.text == "/") walk.text.clear();
  walk.dir = open(atRoot ? "/" : ".", kDirectoryHandle);
  walk.missing = walk.dir < 0;
}

void StepText(Walk& walk, const std::string& component) {
  if (component == "..") {
    walk.text.erase(std::min(walk.text.rfind(kPathSeparator), walk.text.size()));
  } else if (component != ".") {
    walk.text += kPathSeparator;
    walk.text += component;
  }
}

// One component of a name that exists so far; false when the walk must give up.
bool StepInto(Walk& walk, const std::string& component) {
  if (component.empty() || component == ".") return true;
  if (component == "..") {
    StepText(walk, component);
    int up = openat(walk.dir, "..", kDirectoryHandle);
    close(walk.dir);
    walk.dir = up;
    walk.missing = up < 0;
    return true;
  }
  struct stat st;
  if (fstatat(walk.dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    walk.missing = true;
    StepText(walk, component);
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    if (++walk.links > kMostLinks) return false;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlinkat(walk.dir, component.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    if (target[0] == kPathSeparator) StartAt(walk, true);
    PushComponents(walk, target);
    return true;
  }
  StepText(walk, component);
  int next = S_ISDIR(st.st_mode) ? openat(walk.dir, component.c_str(), kDirectoryHandle) : -1;
  close(walk.dir);
  walk.dir = next;
  // Past a file the kernel finds nothing more (ENOTDIR): the rest is text.
  walk.missing = next < 0;
  return true;
}

#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
// The file a name leads to, by the kernel's own walk, which stops at the
// first link (ELOOP); -1 also where the kernel has no such walk.
int OpenWithoutLinks(const std::string& name) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how));
}

// A name without "." or ".." whose walk meets no link resolves to its own
// components after the current directory's path, which the walk finds at
// three calls a component: the kernel confirms it in one. From a missing
// component (ENOENT) or one past a file (ENOTDIR) on, the walk too takes
// the rest as text. False: the walk must decide (a link, a dot).
bool ResolvePlainName(std::string_view path, const std::string& current, std::string& resolved,
                      bool& whole) {
  const bool absolute = !path.empty() && path[0] == kPathSeparator;
  if (path.empty() || path.size() >= PATH_MAX || (!absolute && current.rfind("/", 0) != 0)) {
    return false;
  }
  std::string text = absolute || current == "/" ? "" : current;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t stop = std::min(path.find(kPathSeparator, start), path.size());
    std::string_view component = path.substr(start, stop - start);
    if (component == "." || component == "..") return false;
    if (!component.empty()) {
      text += kPathSeparator;
      text += component;
    }
    start = stop + 1;
  }
  const std::string typed(path);
  struct stat named;
  int fd = OpenWithoutLinks(typed);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return false;
  bool exists = fd >= 0 && fstat(fd, &named) == 0;
  if (fd >= 0) close(fd);
  resolved = text.empty() ? std::string(1, kPathSeparator) : text;
  if (path.back() == kPathSeparator && resolved.back() != kPathSeparator) {
    resolved += kPathSeparator;
  }
  // As at the end of the walk: the text must name what the typed name does.
  struct stat found;
  whole = !exists || typed == resolved ||
          (StatName(resolved.c_str(), found) == 0 && named.st_dev == found.st_dev &&
           named.st_ino == found.st_ino);
  return true;
}
#else
bool ResolvePlainName(std::string_view, const std::string&, std::string&, bool&) { return false; }
#endif

// The resolved name, or false where the walk cannot say which file the
// kernel would open. `current`: the current directory's path.
bool ResolveName(std::string_view path, const std::string& current, std::string& resolved) {
  bool whole = true;
  if (ResolvePlainName(path, current, resolved, whole)) return whole;
  Walk walk;
  StartAt(walk, !path.empty() && path[0] == kPathSeparator, current);
  PushComponents(walk, path);
  while (!walk.ahead.empty() && whole) {
    std::string component = std::move(walk.ahead.back());
    walk.ahead.pop_back();
    if (!walk.missing) {
      whole = StepInto(walk, component);
    } else if (!component.empty()) {  // the kernel reads a doubled separator as one
      StepText(walk, component);
    }
  }
  if (walk.dir >= 0) close(walk.dir);
  if (!whole) return false;
  resolved = walk.text.empty() ? std::string(1, kPathSeparator) : walk.text;
  if (!path.empty() && path.back() == kPathSeparator && resolved.back() != kPathSeparator) {
    resolved += kPathSeparator;
  }
  // A link the kernel follows into something without a name on disk (a
  // pipe behind /dev/stdin) cannot be spelt: then the name as typed counts.
  // A name that is its own resolution needs no second look.
  struct stat named, found;
  std::string typed(path.empty() ? "." : path);
  if (StatName(typed.c_str(), named) != 0 || typed == resolved) return true;
  return StatName(resolved.c_str(), found) == 0 && named.st_dev == found.st_dev &&
         named.st_ino == found.st_ino;
}

}  // namespace

std::string ExpandPath(std::string_view path) {
  std::string result;
  bool relative = path.empty() || path[0] != kPathSeparator;
  const std::string current = relative ? CurrentDirectory() : "";
  if (relative && current.empty()) {
    // The current directory was removed: a relative name stays relative to
    // it, so that what is made there fails as it would for any program,
    // rather than landing at the root.
    result = path;
  } else if (!ResolveName(path, current, result)) {
    result = ExpandText(path, current);  // an absolute name needs no current directory
  }
  if (NamesFoldCase()) {
    for (char& c : result) c = UpcaseChar(c);
  }
  return result;
}

bool NamesBrokenLink(std::string_view name) {
  std::string path(name);
  struct stat st;
  if (StatName(path.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
  return StatName(path.c_str(), st) != 0 && errno == ENOENT;
}

namespace {

FileId IdOf(const struct stat& st) {
  return FileId{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

FileId IdentityOf(std::string_view name) {
  struct stat st;
  if (StatName(std::string(name).c_str(), st) != 0) return FileId{};
  return IdOf(st);
}

FileId IdentityOfOpen(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? IdOf(st) : FileId{};
}

FileId IdentityAt(const Place& place, std::string_view name) {
  struct stat st;
  if (place.dir == -1) return FileId{};
  if (fstatat(place.dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FileId{};
  return IdOf(st);
}

// The null device takes the report and the text alike and keeps neither.
bool IsOwnStandardStream(const FileId& file) {
  if (!file.known || file == IdentityOf("/dev/null")) return false;
  return file == IdentityOfOpen(1) || file == IdentityOfOpen(2);
}

// --- renaming --------------------------------------------------------------

// Another process's lock, fcntl or flock style, or one of another run of
// Kromt. fcntl never reports this process's own classic locks; the open
// file description locks a run holds on its open files would show, but the
// program asks only about files it has not opened.
bool LockedByOthers(std::string_view fullName) {
  std::string path(fullName);
  const char* name = path.c_str();
  struct stat st;
  if (StatName(name, st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = OpenName(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;  // unreadable: no lock can be probed, the rename decides
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (!locked) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
    } else {
      locked = errno == EWOULDBLOCK;
    }
  }
  close(fd);
  return locked;
}

namespace {

// Renames within directories held open, never replacing; async-signal-safe.
int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // Where the kernel or the file system lacks that rename (and, until
  // renamex_np with RENAME_EXCL is wired in, on macOS): link refuses an
  // existing name just as atomically, then the old name goes.
  if (linkat(fromDir, from, toDir, to, 0) != 0) return errno;
  if (unlinkat(fromDir, from, 0) != 0) {
    int error = errno;
    unlinkat(toDir, to, 0);
    return error;
  }
  return 0;
}

}  // namespace

int RenameNoReplace(const char* oldName, const char* newName) {
  AtName from(oldName), to(newName);
  if (from.error != 0) return from.error;
  if (to.error != 0) return to.error;
  return RenameNoReplaceAt(from.dir, from.leaf, to.dir, to.leaf);
}

int RenameEntry(std::string_view oldName, std::string_view newName, int* hostError) {
  std::string from(oldName), to(newName);
  struct stat st;
  int error = 0;
  int code;
  if (StatName(from.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    code = DosCodeOfErrno(error);
  } else if (LockedByOthers(from)) {
    code = kRenameLocked;
  } else {
    error = RenameNoReplace(from.c_str(), to.c_str());
    // The old name was there a moment ago: a missing name is the new one's path.
    code = error == ENOENT ? kNoSuchPath : DosCodeOfErrno(error);
  }
  if (hostError != nullptr) *hostError = error;
  return code;
}

bool NamesSpecialFile(std::string_view name) {
  struct stat st;
  if (StatName(std::string(name).c_str(), st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// --- descriptors -----------------------------------------------------------

namespace {
sigset_t gSignalsBefore;  // the calling thread's mask before HoldSignals(true)
}  // namespace

void HoldSignals(bool hold) {
  if (hold) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &gSignalsBefore);
  } else {
    pthread_sigmask(SIG_SETMASK, &gSignalsBefore, nullptr);
  }
}

unsigned UsableProcessors() {
  cpu_set_t bound;
  if (sched_getaffinity(0, sizeof bound, &bound) != 0) return 1;
  int count = CPU_COUNT(&bound);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool Nap(int microseconds) {
  struct timespec nap = {microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000};
  nanosleep(&nap, nullptr);
  return true;
}

// Linux lets a sleep run 50 us late by default, to wake fewer times.
void KeepNapsShort() {
#ifdef PR_SET_TIMERSLACK
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}

char* AllocateAligned(std::size_t alignment, std::size_t size) {
  return static_cast<char*>(std::aligned_alloc(alignment, size));
}

void FreeAligned(char* bytes) { std::free(bytes); }

namespace {

// Both kinds of advisory lock, so that programs of either kind see the run
// and the run sees them: an open file description lock (fcntl, kept until
// the descriptor closes, whatever else the process opens and closes) and a
// flock. A file system that keeps no locks cannot be guarded: the run goes on.
// The flock comes first: of two runs that meet, the one that loses it has
// taken no other lock that could make the winner lose too.
int LockFile(int fd, bool exclusive) {
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return kLockedElsewhere;
  }
#ifdef F_OFD_SETLK
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
    return kLockedElsewhere;
  }
#endif
  return 0;
}

#ifdef __linux__
// Extended attributes, ACLs among them (system.posix_acl_access), as far as
// this process may set them; what it may not is left out.
void CopyExtendedAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* attribute = names.c_str() + at;
    ssize_t length = fgetxattr(from, attribute, nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<std::size_t>(length), '\0');
    length = fgetxattr(from, attribute, value.data(), value.size());
    if (length >= 0) fsetxattr(to, attribute, value.data(), static_cast<std::size_t>(length), 0);
  }
}
#else
void CopyExtendedAttributes(int, int) {}
#endif

// The model's owner and group where this process may set them, then its
// permissions; a set-user or set-group bit, and the group's permissions,
// only where its owner or group could be kept.
void TakeAttributes(int fd, int modelFd) {
  struct stat model;
  if (fstat(modelFd, &model) != 0) return;
  CopyExtendedAttributes(modelFd, fd);
  bool ownerKept = fchown(fd, model.st_uid, model.st_gid) == 0;
  bool groupKept = ownerKept || fchown(fd, static_cast<uid_t>(-1), model.st_gid) == 0;
  mode_t mode = model.st_mode & 07777;
  if (!ownerKept) mode &= ~S_ISUID;
  if (!groupKept) mode &= ~(S_ISGID | S_IRWXG);
  fchmod(fd, mode);
}

// The existing file that was asked about, or -1 with error set. Not through
// a link, unless the name is a link the expansion had to keep (/dev/stdout)
// and it still leads to that file.
int OpenAsked(const std::string& name, const FileId& asked, int& error) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  int fd = OpenName(name.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP && IdentityOf(name) == asked) fd = OpenName(name.c_str(), kFlags);
  if (fd < 0) {
    error = errno == ELOOP ? kNotAsAsked : errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || asked != IdOf(st)) {
    close(fd);
    error = kNotAsAsked;
    return -1;
  }
  return fd;
}

}  // namespace

int FdOpen(const std::string& name, OpenMode mode, int& error, int modelFd, const FileId* asked) {
  int fd = -1;
  switch (mode) {
    case OpenMode::Read:
      fd = OpenName(name.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case OpenMode::New: {
      // No more permissions than the model's owner has until the file is
      // the model's; the umask takes its share of the host's default.
      struct stat model;
      mode_t permissions =
          modelFd >= 0 && fstat(modelFd, &model) == 0 ? model.st_mode & S_IRWXU : 0666;
      fd =
          OpenName(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
      break;
    }
    case OpenMode::Asked:
      fd = OpenAsked(name, *asked, error);
      if (fd < 0) return -1;
      break;
  }
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Locks guard files alone: two runs may well write to /dev/null at once.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int locked = LockFile(fd, mode != OpenMode::Read);
    if (locked != 0) {
      close(fd);
      error = locked;
      return -1;
    }
    // Emptied only once it is locked, so that a refused run changes nothing.
    if (mode == OpenMode::Asked && ftruncate(fd, 0) != 0) {
      error = errno;
      close(fd);
      return -1;
    }
  }
  if (mode == OpenMode::New && modelFd >= 0) TakeAttributes(fd, modelFd);
  return fd;
}

std::size_t FdRead(int fd, char* buffer, std::size_t room, int& error) {
  ssize_t n;
  do {
    n = read(fd, buffer, room);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<std::size_t>(n);
  error = errno;
  return 0;
}

int FdWriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress and no reason: never spin
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FdWritePair(int fd, const char* first, std::size_t firstSize, const char* second,
                std::size_t secondSize) {
  while (firstSize > 0 && secondSize > 0) {
    iovec parts[2] = {{const_cast<char*>(first), firstSize},
                      {const_cast<char*>(second), secondSize}};
    ssize_t n = writev(fd, parts, 2);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    std::size_t done = static_cast<std::size_t>(n);
    if (done < firstSize) {
      first += done;
      firstSize -= done;
      continue;
    }
    done -= firstSize;
    firstSize = 0;
    second += done;
    secondSize -= done;
  }
  int error = FdWriteAll(fd, first, firstSize);
  return error != 0 ? error : FdWriteAll(fd, second, secondSize);
}

// Linux closes the descriptor even when close reports EINTR; retrying could
// close a descriptor another open has just been given.
int FdClose(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

int FdOfStandardInput(int& error) {
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) error = errno;
  return fd;
}

int FdSetOutputAside(int& error) {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    error = errno;
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// --- guards for an interrupted run -----------------------------------------

// --- a file's place --------------------------------------------------------

namespace {

int Retried(int result) { return result == 0 ? 0 : errno; }

// Both locks a write-back's input needs: an exclusive flock, which every
// other run's lock conflicts with, and an open file description read lock,
// which any program's write lock conflicts with. Another process's read
// lock (a probe for a write lock finds it; this one's own lock does not
// count) makes the file locked too, as a reader must not see it replaced.
int LockForWriteBack(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return kLockedElsewhere;
#ifdef F_OFD_SETLK
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
    return kLockedElsewhere;
  }
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return kLockedElsewhere;
#endif
  return 0;
}

// Enough tries that another run replacing the file over and over, or names
// left by runs of the past, cannot hold a run for long.
constexpr int kPlaceTries = 100;

// The hidden name of a new file: the prefix and the file's own number.
std::string HiddenName(std::uint64_t file) {
  return std::string(kHiddenPrefix) + std::to_string(file);
}

// A name of the form HiddenName gives, for a file whose number it holds,
// with no other name, owned by this user and locked by no run: a leftover
// of an interrupted run, whatever else lies in the directory.
bool IsLeftover(int dir, const char* name) {
  std::string_view text = name;
  if (text.substr(0, kHiddenPrefix.size()) != kHiddenPrefix) return false;
  std::string_view number = text.substr(kHiddenPrefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool mine = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              st.st_uid == geteuid() && HiddenName(st.st_ino) == text &&
              flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Taken away while still locked here, so that no run can start on it.
  if (mine) unlinkat(dir, name, 0);
  close(fd);
  return mine;
}

void RemoveLeftovers(int dir) {
  int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* item = readdir(listing)) {
    if (std::string_view(item->d_name).substr(0, kHiddenPrefix.size()) == kHiddenPrefix) {
      names.emplace_back(item->d_name);
    }
  }
  closedir(listing);
  for (const std::string& name : names) IsLeftover(dir, name.c_str());
}

// A nameless file takes a hidden name for a moment before it replaces the
// file under the place's name, so a run killed in that moment leaves one
// too: the first such placing of a run in a directory removes them (one
// listing for a whole folder written back file by file).
// The directory is told by its device, number and birth time: a number
// freed by a removed directory may come back on a new one.
void RemoveLeftoversOnce(int dir) {
  struct Swept {
    bool any = false;
    std::uint64_t device = 0, number = 0;
    std::int64_t born = 0;
    std::uint32_t bornNanos = 0;
  };
  static Swept swept;
  struct statx st;
  if (statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return;
  Swept now{true, (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino,
            (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : 0,
            (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_nsec : 0};
  if (swept.any && swept.device == now.device && swept.number == now.number &&
      swept.born == now.born && swept.bornNanos == now.bornNanos) {
    return;
  }
  swept = now;
  RemoveLeftovers(dir);
}

// The name /proc gives an open file of this process.
std::string ProcNameOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A second name for an open file: by the descriptor itself, which Linux
// allows a privileged process and, on newer kernels, the process that opened
// the file; else through /proc, which any user may do but which builds this
// process's entries there on first use, dear for a short run. ENOENT:
// neither way is open.
int LinkOpenFile(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
#endif
  return Retried(linkat(AT_FDCWD, ProcNameOf(fd).c_str(), dir, name, AT_SYMLINK_FOLLOW));
}

#ifdef O_TMPFILE
// Whether a file without a name can be given one. Asked of the descriptor
// with the name "." where the directory must take it: a kernel that lets
// this process link by descriptor gets that far and finds the name taken
// (EEXIST), one that does not refuses at once (ENOENT), and nothing is made
// either way. Otherwise only /proc can name it.
bool CanBeNamed(int fd, int dir) {
#ifdef AT_EMPTY_PATH
  if (linkat(fd, "", dir, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) return true;
#endif
  return access(ProcNameOf(fd).c_str(), F_OK) == 0;
}
#endif

// The file systems that keep no second names answer these.
bool NoHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == EMLINK; }

// A file made under a name of this process, then given its hidden name:
// once it has that, it is locked and can be told apart.
int NewNamedAt(const Place& place, mode_t permissions, std::string& hidden, int& error) {
  for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
    std::string first = std::string(kHiddenPrefix) + "new-" + std::to_string(getpid()) + "-" +
                        std::to_string(attempt);
    constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(place.dir, first.c_str(), kNew, permissions);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    struct stat st;
    LockFile(fd, true);
    if (fstat(fd, &st) == 0) {
      std::string name = HiddenName(st.st_ino);
      error = RenameNoReplaceAt(place.dir, first.c_str(), place.dir, name.c_str());
      if (error == 0) {
        hidden = name;
        return fd;
      }
    } else {
      error = errno;
    }
    unlinkat(place.dir, first.c_str(), 0);
    close(fd);
    return -1;
  }
  error = errno;
  return -1;
}

}  // namespace

int FdOpenDirectory(const std::string& directory, int& error) {
  AtName at(directory.c_str());
  if (at.error != 0) {
    error = at.error;
    return -1;
  }
  // Readable, so that it can be listed and written to the disk; one this
  // process may only search is held by its path alone.
  int fd = openat(at.dir, at.leaf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = openat(at.dir, at.leaf, kDirectoryHandle);
  if (fd < 0) error = errno;
  return fd;
}

void FdCloseDirectory(int dir) { close(dir); }

// Opened without blocking, so that a FIFO put under the name cannot hold
// the run; locked; and then the name must still lead to it, or another run
// replaced the file between the open and the lock.
int FdOpenInAt(const Place& place, int& error) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
    int fd = openat(place.dir, place.leaf.c_str(), kFlags);
    if (fd < 0) {
      error = errno == ELOOP ? kNotAsAsked : errno;
      return -1;
    }
    struct stat st;
    int locked = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? kNotAsAsked : 0;
    if (locked == 0) locked = LockForWriteBack(fd);
    if (locked != 0) {
      close(fd);
      error = locked;
      return -1;
    }
    if (IdentityAt(place, place.leaf) == IdOf(st)) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    close(fd);
  }
  error = kLockedElsewhere;
  return -1;
}

int FdNewAt(const Place& place, int modelFd, std::string& hidden, int& error, bool nameless) {
  hidden.clear();
  struct stat model;
  mode_t permissions = modelFd >= 0 && fstat(modelFd, &model) == 0 ? model.st_mode & S_IRWXU : 0666;
  int fd = -1;
#ifdef O_TMPFILE
  // Readable too, so that the run can compare it with its input.
  if (nameless) fd = openat(place.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
  if (fd >= 0 && !CanBeNamed(fd, place.dir)) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0) LockFile(fd, true);
#else
  (void)nameless;
#endif
  // A file with a name can be left behind by a run that is cut off; a
  // nameless one only once it takes a hidden name (FdPlace).
  if (fd < 0) {
    RemoveLeftovers(place.dir);
    fd = NewNamedAt(place, permissions, hidden, error);
  }
  if (fd >= 0 && modelFd >= 0) TakeAttributes(fd, modelFd);
  return fd;
}

int FdPlace(const TextOut& out, std::string& hidden, const FileId* replaces) {
  if (hidden.empty()) {
    // Without a replaced file the name itself is linked: linkat never replaces.
    const std::string name = replaces != nullptr ? HiddenName(IdentityOfOpen(out.fd).file) : "";
    const std::string& first = replaces != nullptr ? name : out.leaf;
    if (replaces != nullptr) RemoveLeftoversOnce(out.dir);
    int error = LinkOpenFile(out.fd, out.dir, first.c_str());
    if (error != 0 || replaces == nullptr) return error;
    hidden = name;
  }
  int error;
  if (replaces != nullptr) {
    if (IdentityAt(Place{out.dir, out.directory, out.leaf}, out.leaf) != *replaces) {
      return kNotAsAsked;
    }
    error = Retried(renameat(out.dir, hidden.c_str(), out.dir, out.leaf.c_str()));
  } else {
    error = RenameNoReplaceAt(out.dir, hidden.c_str(), out.dir, out.leaf.c_str());
  }
  if (error == 0) hidden.clear();
  return error;
}

int FdRemoveAt(int dir, const std::string&, const std::string& name) {
  return Retried(unlinkat(dir, name.c_str(), 0));
}

int FdSync(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return Retried(result);
}

// A directory held by its path alone cannot be synced (EBADF): the host
// writes its entries in its own time.
int FdSyncDirectory(int dir) { return FdSync(dir); }

std::int64_t FdSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t FdReadAt(int fd, char* buffer, std::size_t room, std::int64_t offset, int& error) {
  ssize_t n;
  do {
    n = pread(fd, buffer, room, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<std::size_t>(n);
  error = errno;
  return 0;
}

namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry, *found = nullptr;
  getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  return found != nullptr ? found->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry, *found = nullptr;
  getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
  return found != nullptr ? found->gr_name : std::to_string(gid);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string OwnerChange(const TextOut& out, int modelFd) {
  struct stat mine, model;
  if (out.fd < 0 || modelFd < 0 || fstat(out.fd, &mine) != 0 || fstat(modelFd, &model) != 0) {
    return "";
  }
  if (mine.st_uid == model.st_uid && mine.st_gid == model.st_gid &&
      (mine.st_mode & 07777) == (model.st_mode & 07777)) {
    return "";
  }
  std::string owner = UserName(mine.st_uid);
  if (mine.st_gid != model.st_gid) owner += ":" + GroupName(mine.st_gid);
  return owner + ", mode " + OctalMode(mine.st_mode);
}

int LinkBackup(const Place& place, const TextIn& in, std::string_view backup, bool& linked) {
  std::string name(backup);
  linked = true;
  int error = LinkOpenFile(in.fd, place.dir, name.c_str());
  if (error == ENOENT) {
    // No /proc: the input's name, which must then still be the input.
    error = Retried(linkat(place.dir, place.leaf.c_str(), place.dir, name.c_str(), 0));
    if (error == 0 && IdentityAt(place, name) != IdentityOfOpen(in.fd)) {
      unlinkat(place.dir, name.c_str(), 0);
      error = kNotAsAsked;
    }
  }
  if (!NoHardLinks(error)) return error;
  linked = false;
  if (IdentityAt(place, place.leaf) != IdentityOfOpen(in.fd)) return kNotAsAsked;
  return RenameNoReplaceAt(place.dir, place.leaf.c_str(), place.dir, name.c_str());
}

// --- guards for an interrupted run -----------------------------------------

// Async-signal-safe, every one: no heap, no locks, only system calls.
void RemoveHiddenForGuard(const GuardNames& guards) { unlinkat(guards.dir, guards.hidden, 0); }

void UnlinkBackupForGuard(const GuardNames& guards) {
  struct stat original, backup;
  if (fstatat(guards.dir, guards.leaf, &original, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (fstatat(guards.dir, guards.backup, &backup, AT_SYMLINK_NOFOLLOW) != 0) return;
  auto isInput = [&guards](const struct stat& st) {
    return static_cast<std::uint64_t>(st.st_dev) == guards.volume &&
           static_cast<std::uint64_t>(st.st_ino) == guards.file;
  };
  if (isInput(original) && isInput(backup)) unlinkat(guards.dir, guards.backup, 0);
}

void RenameBackForGuard(const GuardNames& guards) {
  RenameNoReplaceAt(guards.dir, guards.backup, guards.dir, guards.leaf);
}

// --- clock and process -----------------------------------------------------

ClockTime HostTimeOfDay() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  // A leap second shows as :59, keeping the day's total within 23:59:59.99.
  return ClockTime{static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                   static_cast<unsigned>(std::min(local.tm_sec, 59)),
                   static_cast<unsigned>(now.tv_nsec / 10000000)};
}

}  // namespace platform
