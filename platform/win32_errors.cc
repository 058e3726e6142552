// What the Win32 host's error numbers mean to the rest of the program. Pure,
// so that every host tests it; only the Win32 host uses it. The numbers are
// the documented system error codes, which are DOS's own below 100.
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_host.h"

namespace platform {

namespace {

enum : unsigned long {
  kSuccess = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kDenied = 5,
  kInvalidDrive = 15,
  kOtherDevice = 17,
  kWriteProtect = 19,
  kSharingViolation = 32,
  kLockViolation = 33,
  kHandleDiskFull = 39,
  kExists = 80,
  kDiskFull = 112,
  kInvalidName = 123,
  kAlreadyExists = 183,
  kNameTooLong = 206,
  kNotDirectory = 267,
};

}  // namespace

int ErrnoOfWin32(unsigned long error) {
  switch (error) {
    case kFileNotFound:
    case kPathNotFound:
    case kInvalidDrive:
      return ENOENT;
    case kDenied:
    case kWriteProtect:
      return EACCES;
    case kSharingViolation:
    case kLockViolation:
      return EBUSY;
    case kExists:
    case kAlreadyExists:
      return EEXIST;
    case kDiskFull:
    case kHandleDiskFull:
      return ENOSPC;
    case kInvalidName:
      return EINVAL;
    case kNameTooLong:
      return ENAMETOOLONG;
    case kNotDirectory:
      return ENOTDIR;
    case kTooManyOpenFiles:
      return EMFILE;
    default:
      return EIO;
  }
}

bool IsSharingError(unsigned long error) {
  return error == kSharingViolation || error == kLockViolation;
}

int RenameCodeOfWin32(unsigned long error) {
  if (IsSharingError(error)) return kRenameLocked;  // open in a process that shares no deleting
  switch (error) {
    case kSuccess:
      return 0;
    case kAlreadyExists:
    case kExists:
      return kFileExists;
    case kFileNotFound:
    case kPathNotFound:
    case kDenied:
    case kOtherDevice:
      return static_cast<int>(error);  // DOS's numbers
    case kInvalidName:
    case kNameTooLong:
    case kNotDirectory:
      return kNoSuchPath;
    default:
      return kGeneralFailure;
  }
}

// The lock of a run is the share mode: a file held against it is locked
// elsewhere.
int OpenErrorOfWin32(unsigned long error) {
  return IsSharingError(error) ? kLockedElsewhere : ErrnoOfWin32(error);
}

// A directory that cannot be listed: unreadable, empty of every name (not
// even "." and ".."), or not there.
int ListingCodeOfWin32(unsigned long error) {
  return error == kDenied ? kAccessDenied : error == kFileNotFound ? kNoMoreFiles : kNoSuchPath;
}

}  // namespace platform
