// The DOS services on a POSIX host: directory lookup over stat and readdir,
// path expansion over the current directory, a rename that never replaces,
// raw descriptors, the wall clock and the process exit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {

void ArgCaptureProcess(int argc, const char* const* argv) { ArgCapture(argc, argv); }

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
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) attribute |= kReadOnly;
  return attribute;
}

// A stat'ed entry as a lookup result, or nothing when the mask leaves it out.
bool TakeEntry(const std::string& path, unsigned mask, Entry& entry) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  unsigned attribute = AttributesOf(path, st);
  if (!InMask(attribute, mask)) return false;
  entry.attribute = attribute;
  entry.size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  return true;
}

// Why a plain name found nothing: its directory is there (no such file) or not.
int MissingCode(const std::string& directory) {
  struct stat st;
  std::string where = directory.empty() ? "." : directory;
  if (stat(where.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kNoSuchFile;
  return kNoSuchPath;
}

Entry FindPlain(const std::string& name, const std::string& directory, unsigned mask) {
  Entry entry;
  if (TakeEntry(name, mask, entry)) {
    SetDosErr(0);
    return entry;
  }
  SetDosErr(MissingCode(directory));
  return Entry{};
}

// The first match in byte order, so that a lookup gives the same entry on
// every file system whatever order its directory lists.
Entry FindPattern(const std::string& directory, std::string_view pattern, unsigned mask) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) {
    SetDosErr(errno == EACCES ? kAccessDenied : kNoSuchPath);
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

}  // namespace

Entry FindEntry(std::string_view name, unsigned mask) {
  PathParts parts = SplitPath(name);
  std::string_view last = name.substr(parts.directory.size());
  if (last.find_first_of("?*") != std::string_view::npos) {
    return FindPattern(parts.directory, last, mask);
  }
  return FindPlain(std::string(name), parts.directory, mask);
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

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";  // the directory is gone: start at the root
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

}  // namespace

// Works on the text alone (ExpandText): symbolic links stay as written, so
// ".." after a link steps back over the link's name, as the user typed it.
std::string ExpandPath(std::string_view path) {
  std::string result = ExpandText(path, CurrentDirectory());
  if (NamesFoldCase()) {
    for (char& c : result) c = UpcaseChar(c);
  }
  return result;
}

// --- renaming --------------------------------------------------------------

namespace {

// Another process's lock, fcntl or flock style. fcntl never reports our own
// locks; a flock of ours on another open file would show, but the program
// renames only files it has closed. Closing the probe would drop fcntl
// locks this process held on the file; it holds none.
bool LockedElsewhere(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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

}  // namespace

int RenameNoReplace(const char* oldName, const char* newName) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (syscall(SYS_renameat2, AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // Where the kernel or the file system lacks that rename (and, until
  // renamex_np with RENAME_EXCL is wired in, on macOS): link refuses an
  // existing name just as atomically, then the old name goes.
  if (link(oldName, newName) != 0) return errno;
  if (unlink(oldName) != 0) {
    int error = errno;
    unlink(newName);
    return error;
  }
  return 0;
}

int RenameEntry(std::string_view oldName, std::string_view newName) {
  std::string from(oldName), to(newName);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return DosCodeOfErrno(errno);
  if (LockedElsewhere(from.c_str())) return kRenameLocked;
  int error = RenameNoReplace(from.c_str(), to.c_str());
  // The old name was there a moment ago: a missing name is the new one's path.
  return error == ENOENT ? kNoSuchPath : DosCodeOfErrno(error);
}

bool SameEntry(std::string_view a, std::string_view b) {
  struct stat first, second;
  if (stat(std::string(a).c_str(), &first) != 0) return false;
  if (stat(std::string(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// --- descriptors -----------------------------------------------------------

char* AllocateAligned(std::size_t alignment, std::size_t size) {
  return static_cast<char*>(std::aligned_alloc(alignment, size));
}

void FreeAligned(char* bytes) { std::free(bytes); }

int FdOpen(const std::string& name, OpenMode mode, int& error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Create:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = open(name.c_str(), flags, 0666);  // the umask takes its share
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = errno;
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

// --- guards for an interrupted run -----------------------------------------

void RemoveForGuard(const char* name) { unlink(name); }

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
