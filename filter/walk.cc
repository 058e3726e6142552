// The files of a many-files run: each name as given, and the entries of each
// directory among them, in byte order of their names.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/filter.h"
#include "path/path.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"
#include "text/text.h"

namespace filter {
namespace {

std::string Joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || platform::kPathSeparators.find(path.back()) == std::string_view::npos) {
    path += platform::kPathSeparator;
  }
  return path + std::string(name);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The names a write-back keeps its originals under: a directory cleaned
// in place twice must not clean the first run's backups.
bool IsBackupName(std::string_view name) {
  const std::string extension = text::Upcased(platform::SplitPath(name).extension);
  return extension == ".BAK" ||
         (extension.rfind(".$", 0) == 0 && AllDigits(std::string_view(extension).substr(2)));
}

BatchItem Refused(std::string name, RunOutcome outcome) {
  BatchItem item;
  item.name = std::move(name);
  item.refused = std::move(outcome);
  return item;
}

BatchItem Skipped(std::string name, std::string why) {
  BatchItem item;
  item.name = std::move(name);
  item.walked = true;
  item.skipped = std::move(why);
  return item;
}

void Walk(const std::string& directory, bool recursive, std::vector<BatchItem>& items) {
  std::vector<platform::ListedEntry> entries;
  int error = 0;
  if (!platform::ListDirectory(directory, entries, error)) {
    items.push_back(
        Refused(directory, {RunEnd::Failed, platform::kExitReadFailed,
                            "Cannot read the directory " + platform::NameForConsole(directory) +
                                ": " + platform::NameForConsole(platform::ErrorText(error))}));
    return;
  }
  for (const platform::ListedEntry& entry : entries) {
    std::string name = Joined(directory, entry.name);
    switch (entry.kind) {
      case platform::EntryKind::File:
        if (IsBackupName(entry.name)) {
          items.push_back(Skipped(name, "a backup"));
        } else {
          BatchItem item;
          item.name = name;
          item.walked = true;
          items.push_back(item);
        }
        break;
      case platform::EntryKind::Directory:
        if (recursive) {
          Walk(name, recursive, items);
        } else {
          items.push_back(Skipped(name, "a directory (-r looks into it)"));
        }
        break;
      case platform::EntryKind::LinkToDirectory:
        items.push_back(Skipped(name, "a link to a directory, not followed"));
        break;
      case platform::EntryKind::Other:
        items.push_back(Skipped(name, "not a regular file"));
        break;
    }
  }
}

// A name as given must be a file: it is refused as an input would be, and
// a device or a FIFO is not read (its bytes would be lost to its writer).
BatchItem Named(const std::string& name) {
  BatchItem item;
  item.name = name;
  if (name == kStandardStream) return item;
  RunOutcome outcome = LookUpInputName(name);
  if (Ended(outcome)) return Refused(name, outcome);
  if (platform::NamesSpecialFile(name)) {
    return Refused(name, {RunEnd::Refused, platform::kExitRefused,
                          "File " + platform::NameForConsole(name) +
                              " is not a regular file; it is left alone."});
  }
  return item;
}

}  // namespace

std::vector<BatchItem> CollectFiles(const std::vector<std::string>& names, bool recursive) {
  std::vector<BatchItem> items;
  for (const std::string& name : names) {
    // A directory named here is looked into, also through a link.
    const platform::Entry entry =
        platform::FindEntry(name, platform::kAnyFile | platform::kDirectory);
    const bool directory = platform::DosErr() == 0 && (entry.attribute & platform::kDirectory) != 0;
    if (directory && !platform::HasWildcard(name)) {
      Walk(name, recursive, items);
    } else {
      items.push_back(Named(name));
    }
  }
  return items;
}

}  // namespace filter
