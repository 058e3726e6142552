#include "path/path.h"

#include "platform/dos.h"
#include "text/text.h"

namespace path {

namespace {

// Hidden directories too: a dot-directory is an ordinary directory here.
constexpr unsigned kAnyDirectory = platform::kDirectory | platform::kHidden;

}  // namespace

bool EntryExists(std::string_view path) {
  int before = platform::DosErr();
  platform::FindEntry(path, platform::kAnyFile);
  bool found = platform::DosErr() == 0;
  platform::SetDosErr(before);
  return found;
}

std::int64_t EntrySize(std::string_view path, int& code) {
  platform::Entry entry = platform::FindEntry(path, platform::kAnyFile);
  code = platform::DosErr();
  return code == 0 ? entry.size : 0;
}

bool NamesDirectory(std::string_view path) {
  if (path.empty() || platform::HasWildcard(path)) return false;
  int before = platform::DosErr();
  platform::Entry entry = platform::FindEntry(path, kAnyDirectory);
  bool directory;
  if (platform::DosErr() == 0) {
    directory = (entry.attribute & platform::kDirectory) != 0;
  } else {
    // Nothing there: only a name ending in the separator still means a directory.
    platform::PathParts parts = platform::SplitPath(path);
    directory = parts.name.empty() && parts.extension.empty();
  }
  platform::SetDosErr(before);
  return directory;
}

platform::PathParts SplitPathFull(std::string_view path) {
  std::string full = platform::ExpandPath(path);
  if (!NamesDirectory(full)) return platform::SplitPath(full);
  if (text::TailOf(full, 1) != std::string(1, platform::kPathSeparator)) {
    full += platform::kPathSeparator;
  }
  return platform::PathParts{full, "", ""};
}

std::string DirOf(std::string_view path) {
  if (!NamesDirectory(path)) return SplitPathFull(path).directory;
  // A wildcard name in the directory makes the split keep the whole
  // directory; collapsing "//" keeps a path that ended in "/" from ending in two.
  // "/" holds no "//": the replacement always finishes.
  std::string inside = *text::ReplaceEvery("//", "/", std::string(path) + "/*");
  return SplitPathFull(inside).directory;
}

std::string BaseNameOf(std::string_view path) {
  if (NamesDirectory(path)) return "";
  return platform::SplitPath(path).name;
}

std::string ExtOf(std::string_view path) { return platform::SplitPath(path).extension; }

std::string NameExtOf(std::string_view path) { return BaseNameOf(path) + ExtOf(path); }

}  // namespace path
