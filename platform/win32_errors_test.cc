// The Win32 host's error numbers (the documented system error codes, as
// Windows and wine give them) as the codes the rest of the program knows.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_host.h"

namespace platform {
namespace {

// The numbers stand here as literals because the constants in win32_errors.cc lie in an unnamed
// namespace, so a wrong value there shows as a failing row. One number can mean different things
// to the three mappings: 15 is ENOENT to a stream and to an open, but a rename has no case for it
// and answers kGeneralFailure.
TEST(Win32ErrorsTest, EachNumberHasItsMeaningForStreamsRenamesAndOpens) {
  struct Case {
    const char* what;
    unsigned long error;
    int errnoValue, renameCode, openError;
  } cases[] = {
      {"file not found", 2, ENOENT, kNoSuchFile, ENOENT},
      {"path not found", 3, ENOENT, kNoSuchPath, ENOENT},
      {"too many open files", 4, EMFILE, kGeneralFailure, EMFILE},
      {"access denied", 5, EACCES, kAccessDenied, EACCES},
      {"invalid drive", 15, ENOENT, kGeneralFailure, ENOENT},
      {"another drive", 17, EIO, kNotSameDevice, EIO},
      {"write-protected", 19, EACCES, kGeneralFailure, EACCES},
      {"sharing violation", 32, EBUSY, kRenameLocked, kLockedElsewhere},
      {"lock violation", 33, EBUSY, kRenameLocked, kLockedElsewhere},
      {"disk full (handle)", 39, ENOSPC, kGeneralFailure, ENOSPC},
      {"file exists", 80, EEXIST, kFileExists, EEXIST},
      {"disk full", 112, ENOSPC, kGeneralFailure, ENOSPC},
      {"invalid name", 123, EINVAL, kNoSuchPath, EINVAL},
      {"already exists", 183, EEXIST, kFileExists, EEXIST},
      {"name too long", 206, ENAMETOOLONG, kNoSuchPath, ENAMETOOLONG},
      {"not a directory", 267, ENOTDIR, kNoSuchPath, ENOTDIR},
      {"a number not known here", 1117, EIO, kGeneralFailure, EIO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoOfWin32(c.error), c.errnoValue) << c.what;
    EXPECT_EQ(RenameCodeOfWin32(c.error), c.renameCode) << c.what;
    EXPECT_EQ(OpenErrorOfWin32(c.error), c.openError) << c.what;
  }
  // Success is a case of the rename mapping alone; ErrnoOfWin32 has none for 0 and would answer
  // EIO.
  EXPECT_EQ(RenameCodeOfWin32(0), 0) << "renamed";
}

TEST(Win32ErrorsTest, OnlySharingAndLockViolationsAreSharingErrors) {
  // The sweep runs past 267, the largest number the mappings name, so a neighbour such as 31 or 34
  // taken in by mistake is caught.
  for (unsigned long error = 0; error < 300; ++error) {
    EXPECT_EQ(IsSharingError(error), error == 32 || error == 33) << error;
  }
}

TEST(Win32ErrorsTest, AListingThatFailsSaysWhy) {
  EXPECT_EQ(ListingCodeOfWin32(5), kAccessDenied);
  EXPECT_EQ(ListingCodeOfWin32(2), kNoMoreFiles) << "a directory without even . and ..";
  // Whatever is neither 5 nor 2 ends in kNoSuchPath, so 267 answers like 3.
  EXPECT_EQ(ListingCodeOfWin32(3), kNoSuchPath);
  EXPECT_EQ(ListingCodeOfWin32(267), kNoSuchPath);
}

}  // namespace
}  // namespace platform
