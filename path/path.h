// File-name questions answered through the directory services: whether a
// file exists, its size, whether a name denotes a directory, and the
// directory, name and extension parts of a path.
//
// How DOS's names map onto the host:
// - Paths are the host's (platform::kPathSeparators): on POSIX "/" separates
//   and "/" is the root; on Windows "\" and "/" separate and a path may
//   begin with a drive ("C:") as on DOS. Names are as long as the host
//   allows: nothing is cut to 8 characters of name, 4 of extension, 67 of
//   directory or 79 of path.
// - The extension is what follows the last "." of the name, its "." included
//   ("report.final.text": name "report.final", extension ".text"); leading
//   dots belong to the name (".profile" has no extension).
// - Letter case is kept on hosts whose names are case-sensitive (Linux);
//   where names fold case (Windows), expanded paths are upper-cased as DOS
//   did.
// - Hidden and system files count as existing files (mask 0x27): on POSIX a
//   dot-file is hidden and a device, FIFO or socket is a system file; on
//   Windows the file's own attributes say so, and a device is a system file.
//   A hidden directory is a directory like any other: ".config" names one,
//   since dot-directories are an everyday place on POSIX rather than
//   something to hide from the user.
// - A path ending in a separator names a directory whether or not it exists,
//   as a path ending in "\" did.
//
// path/ keeps no state. Every query but EntrySize leaves DosErr as it
// found it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace path {

// A file of that name exists: hidden, system and read-only files count, a
// directory never does, and a wildcard name counts when any file matches.
bool EntryExists(std::string_view path);

// The size in bytes of the file found by that name (wildcards allowed, as
// for EntryExists). code and DosErr take the lookup's result; on a failed
// lookup the size is 0.
std::int64_t EntrySize(std::string_view path, int& code);

// The path denotes a directory: an existing one, or any path ending in a
// separator.
// Empty paths and paths holding "?" or "*" (platform::HasWildcard) never
// do, and are not looked up.
// Relative paths are looked up from the current directory.
bool NamesDirectory(std::string_view path);

// The expanded path split into directory, name and extension; a path that
// names a directory gives that directory, ending in the host's separator,
// and no name.
platform::PathParts SplitPathFull(std::string_view path);

// The full directory, ending in the host's separator: of a directory path
// the directory itself (written with or without a closing separator, the
// same text, doubled separators collapsed); otherwise the directory holding
// the named file.
std::string DirOf(std::string_view path);

// The name without extension, letters as given; empty for a directory.
std::string BaseNameOf(std::string_view path);

// The extension, "." included, with no directory test: a directory named
// "old.dir" gives ".dir".
std::string ExtOf(std::string_view path);

// BaseNameOf then ExtOf.
std::string NameExtOf(std::string_view path);

}  // namespace path
