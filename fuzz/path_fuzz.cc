// Path splitting, expansion and wildcard lookup on arbitrary names.
//
// The target works in a scratch directory of its own, holding a few entries
// with awkward names, so that relative names and wildcards are looked up
// there and nowhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "path/path.h"
#include "platform/dos.h"

namespace {

const std::vector<std::string> kFiles = {"news.pcb", "NEWS.PCB", "a",
                                         "ab.c.d",   ".hidden",  "x?y",
                                         "star*",    "a b",      "\xC3\xA9t\xC3\xA9.pcb",
                                         "..x"};
const std::string kDirectory = "sub.dir";

std::string MakeScratch() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kromt-fuzz-path-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fuzz::Fail("no scratch directory");
  for (const std::string& name : kFiles)
    close(open((pattern + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
  mkdir((pattern + "/" + kDirectory).c_str(), 0755);
  if (chdir(pattern.c_str()) != 0) fuzz::Fail("cannot enter the scratch directory");
  static std::string removed = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
  // The current directory as the host spells it (the temporary directory
  // may lie behind a link).
  return std::filesystem::current_path().string();
}

// "?" one character, "*" any run, all else itself: the plain definition.
bool Matches(std::string_view pattern, std::string_view name) {
  // reach[j]: the pattern so far can match the first j characters of name.
  std::vector<bool> reach(name.size() + 1, false);
  reach[0] = true;
  for (char p : pattern) {
    std::vector<bool> next(name.size() + 1, false);
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (p == '*')
        next[j] = reach[j] || (j > 0 && next[j - 1]);
      else if (j > 0)
        next[j] = reach[j - 1] && (p == '?' || p == name[j - 1]);
    }
    reach = next;
  }
  return reach[name.size()];
}

bool HasDotComponent(std::string_view full) {
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t stop = full.find('/', start);
    if (stop == std::string_view::npos) stop = full.size();
    std::string_view component = full.substr(start, stop - start);
    if (component == "." || component == "..") return true;
    start = stop + 1;
  }
  return false;
}

void CheckSplit(std::string_view path) {
  platform::PathParts parts = platform::SplitPath(path);
  fuzz::Expect(parts.directory + parts.name + parts.extension == path, "the parts make the path");
  fuzz::Expect(parts.directory.empty() || parts.directory.back() == '/', "a directory ends in /");
  fuzz::Expect((parts.name + parts.extension).find('/') == std::string::npos,
               "name and extension hold no /");
  if (!parts.extension.empty()) {
    fuzz::Expect(parts.extension[0] == '.' && parts.extension.find('.', 1) == std::string::npos,
                 "an extension is the last dot on");
    fuzz::Expect(parts.name.find_first_not_of('.') != std::string::npos,
                 "leading dots belong to the name");
  }
}

void CheckExpand(std::string_view path, const std::string& scratch) {
  std::string full = platform::ExpandPath(path);
  fuzz::Expect(!full.empty() && full[0] == '/', "an expanded path is absolute");
  fuzz::Expect(!HasDotComponent(full), "an expanded path has no . or ..");
  fuzz::Expect(platform::ExpandPath(full) == full, "expanding twice changes nothing");
  if (!path.empty() && path[0] != '/') {
    fuzz::Expect(platform::ExpandPath(scratch + "/" + std::string(path)) == full,
                 "a relative path starts at the current directory");
  } else if (path.rfind(scratch + "/", 0) == 0 && !HasDotComponent(path) &&
             path.find("//") == std::string_view::npos) {
    // The scratch directory holds no links; elsewhere (/bin on a merged
    // /usr) a link is resolved.
    fuzz::Expect(full == path, "an absolute path without ., .., // or links stays");
  }
}

void CheckKit(std::string_view path) {
  platform::PathParts parts = path::SplitPathFull(path);
  std::string full = platform::ExpandPath(path);
  std::string joined = parts.directory + parts.name + parts.extension;
  fuzz::Expect(joined == full || joined == full + "/", "the full parts make the expanded path");
  if (path.find_first_of("?*") != std::string_view::npos) {
    fuzz::Expect(!path::NamesDirectory(path), "a wildcard name is no directory");
  }
  std::string dir = path::DirOf(path);
  fuzz::Expect(!dir.empty() && dir[0] == '/' && dir.back() == '/', "DirOf is a full directory");
}

// A wildcard name in the scratch directory finds an entry exactly when the
// plain definition matches one.
void CheckWildcards(std::string_view pattern) {
  if (pattern.find_first_of("?*") == std::string_view::npos) return;
  if (pattern.find('/') != std::string_view::npos) return;
  bool expected = Matches(pattern, kDirectory);
  for (const std::string& name : kFiles) expected = expected || Matches(pattern, name);
  int before = platform::DosErr();
  platform::FindEntry(pattern, 0x3F);
  bool found = platform::DosErr() == 0;
  platform::SetDosErr(before);
  fuzz::Expect(found == expected, "a wildcard matches as defined:", pattern);
  fuzz::Expect(!path::EntryExists(pattern) || expected, "EntryExists finds only what matches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scratch = MakeScratch();
  if (size > 1024) return 0;
  std::string_view path(reinterpret_cast<const char*>(data), size);
  CheckSplit(path);
  CheckExpand(path, scratch);
  // The host's own calls end a name at its first NUL.
  if (path.find('\0') != std::string_view::npos) return 0;
  CheckKit(path);
  CheckWildcards(path);
  return 0;
}
