// The exit codes of kromt, in one place: what a script that runs it may test.
// A leaf: it includes nothing, so every library and test can use it.
#pragma once

namespace platform {

// A finished run, the help screen and usage, or an overwrite the user declined.
constexpr int kExitDone = 0;
constexpr int kExitBackupFailed = 1;    // no backup made, or a file locked by another run
constexpr int kExitWouldChange = 1;     // --check: some file would change (nothing failed)
constexpr int kExitPicturesDiffer = 1;  // --same: the two files show different pictures
// Nothing was done: a name was refused (not found, a directory, a wildcard,
// a FIFO or device to write back, a link to nothing as the output) or the
// command line is wrong (an unknown option).
constexpr int kExitRefused = 2;
constexpr int kExitReadFailed = 3;   // the input could not be opened or read
constexpr int kExitWriteFailed = 4;  // the output could not be created or written
// A run ended by Ctrl-C, SIGTERM or SIGHUP ends as the signal's default
// action does; the shell sees this plus the signal's number.
constexpr int kExitSignalBase = 128;

}  // namespace platform
