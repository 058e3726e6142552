// The DOS services on the Win32 host, on real files: lookups matched by our
// own matcher, full paths, renames that never replace, and the share modes
// that keep a run's files from other writers.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "tests/scratch.h"

namespace platform {
namespace {

class DosWin32Test : public scratch::InScratchDir {
 protected:
  void TearDown() override {
    ReleaseGuards();
    scratch::InScratchDir::TearDown();
  }
  // The scratch directory as ExpandPath gives it: full and upper-cased.
  std::string Here() const { return ExpandPath(".") + "\\"; }
};

// A handle on the file with the given share mode, as another program holds it.
struct Held {
  HANDLE handle;
  explicit Held(const char* name, DWORD share)
      : handle(CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Held() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

TEST_F(DosWin32Test, ExpandPathGivesTheFullUpperCasedPath) {
  std::string here = Here();
  ASSERT_GE(here.size(), 4u);
  EXPECT_EQ(here[1], ':');
  EXPECT_EQ(here[2], '\\');
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"news.pcb", here + "NEWS.PCB"},
      {"sub\\..\\news.pcb", here + "NEWS.PCB"},
      {"sub/./Old.Bak", here + "SUB\\OLD.BAK"},  // "/" as well, and "." dropped
      {"out\\", here + "OUT\\"},                 // a trailing separator stays
      {"", here.substr(0, here.size() - 1)},     // the current directory
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandPath(c.path), c.expected) << c.path;
  std::string root = ExpandPath("\\x.pcb");
  EXPECT_EQ(root.substr(1), ":\\X.PCB") << "the current drive's root";
  EXPECT_TRUE(NamesFoldCase());
}

TEST_F(DosWin32Test, SplitPathTakesEitherSeparatorAndTheDrive) {
  struct Case {
    const char *path, *directory, *name, *extension;
  } cases[] = {
      {"C:\\BBS\\NEWS.PCB", "C:\\BBS\\", "NEWS", ".PCB"},
      {"bbs/news.pcb", "bbs/", "news", ".pcb"},
      {"C:NEWS.PCB", "C:", "NEWS", ".PCB"},
      {"a\\b/c", "a\\b/", "c", ""},
      {"COM1:", "", "COM1:", ""},  // a colon after no drive letter ends no directory
      {"\\\\?\\C:\\BBS\\N.PCB", "\\\\?\\C:\\BBS\\", "N", ".PCB"},
  };
  for (const Case& c : cases) {
    PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

// One spelling for every host call: the full path, prefixed once it is too
// long for the classic limit.
TEST_F(DosWin32Test, HostNamesAreFullPathsPrefixedWhenLong) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  const std::wstring here = std::wstring(current) + L"\\";
  const std::string deep(300, 'd');
  struct Case {
    std::string name;
    std::wstring expected;
  } cases[] = {
      {"news.pcb", here + L"news.pcb"},
      {"sub/x.pcb", here + L"sub\\x.pcb"},
      {deep, L"\\\\?\\" + here + Wide(deep)},
      {"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a/b"},  // passed on as it is
      {"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + Wide(deep)},
      {"\\\\server\\share\\x.pcb", L"\\\\server\\share\\x.pcb"},
      {"nul.pcb", L"\\\\.\\nul"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostName(c.name), c.expected) << c.name;
}

// NUL, CON, AUX ... are devices in every folder: found as system files of
// no size, never as missing names.
TEST_F(DosWin32Test, DevicesAreFoundAsSystemFiles) {
  for (const char* name : {"NUL", "nul.pcb", "nowhere\\NUL", "\\\\.\\NUL"}) {
    Entry entry = FindEntry(name, kAnyFile);
    EXPECT_EQ(DosErr(), 0) << name;
    EXPECT_EQ(entry.attribute, kSystem) << name;
    EXPECT_TRUE(NamesSpecialFile(name)) << name;
  }
  FindEntry("NUL", kDirectory);
  EXPECT_NE(DosErr(), 0) << "a device is no directory";
}

TEST_F(DosWin32Test, LookupMatchesNamesAsDosDid) {
  scratch::WriteFile("x.txt", "12345");
  scratch::WriteFile("x.txtold", "");  // a short name like X~1.TXT must not make it match
  scratch::WriteFile("ab.pcb", "");
  ASSERT_TRUE(CreateDirectoryA("art", nullptr));

  Entry entry = FindEntry("X.TXT", 0x27);  // names fold case
  EXPECT_EQ(DosErr(), 0);
  EXPECT_EQ(entry.size, 5);
  EXPECT_EQ(entry.attribute & kDirectory, 0u);

  struct Case {
    const char* pattern;
    int dosErr;
    std::int64_t size;
  } cases[] = {
      {"*.txt", 0, 5},  // x.txt, never x.txtold through a short name
      {"?.TXT", 0, 5},  // "?" takes exactly one character
      {"??.txt", kNoMoreFiles, 0},
      {"a?.pcb", 0, 0},
      {"a?.p", kNoMoreFiles, 0},
      {"*.none", kNoMoreFiles, 0},
  };
  for (const Case& c : cases) {
    entry = FindEntry(c.pattern, 0x27);
    EXPECT_EQ(DosErr(), c.dosErr) << c.pattern;
    if (c.dosErr == 0) {
      EXPECT_EQ(entry.size, c.size) << c.pattern;
    }
  }

  FindEntry("art", 0x27);
  EXPECT_EQ(DosErr(), kNoSuchFile) << "a directory is no file";
  entry = FindEntry("art", kDirectory);
  EXPECT_EQ(DosErr(), 0);
  EXPECT_NE(entry.attribute & kDirectory, 0u);
  FindEntry("missing.pcb", 0x27);
  EXPECT_EQ(DosErr(), kNoSuchFile);
  FindEntry("nowhere\\missing.pcb", 0x27);
  EXPECT_EQ(DosErr(), kNoSuchPath);
  FindEntry("nowhere\\*.pcb", 0x27);
  EXPECT_EQ(DosErr(), kNoSuchPath);
}

TEST_F(DosWin32Test, LookupReportsTheHostsAttributes) {
  scratch::WriteFile("ro.pcb", "");
  scratch::WriteFile("hidden.pcb", "");
  ASSERT_TRUE(SetFileAttributesA("ro.pcb", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesA("hidden.pcb", FILE_ATTRIBUTE_HIDDEN));
  Entry entry = FindEntry("ro.pcb", 0x27);
  EXPECT_EQ(DosErr(), 0);
  EXPECT_NE(entry.attribute & kReadOnly, 0u);
  FindEntry("hidden.pcb", kDirectory);
  EXPECT_NE(DosErr(), 0) << "a hidden file needs the hidden bit in the mask";
  FindEntry("hidden.pcb", 0x27);
  EXPECT_EQ(DosErr(), 0);
  SetFileAttributesA("ro.pcb", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(DosWin32Test, RenameNeverReplacesAndTellsALockedFile) {
  scratch::WriteFile("a.pcb", "a");
  scratch::WriteFile("b.pcb", "b");
  EXPECT_EQ(RenameEntry("a.pcb", "b.pcb"), kFileExists);
  EXPECT_EQ(scratch::ReadFile("b.pcb"), "b");
  EXPECT_EQ(RenameEntry("missing.pcb", "c.pcb"), kNoSuchFile);
  EXPECT_EQ(RenameEntry("a.pcb", "nowhere\\c.pcb"), kNoSuchPath);
  {
    Held held("a.pcb", 0);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RenameEntry("a.pcb", "c.pcb"), kRenameLocked);
  }
  {
    Held held("a.pcb", FILE_SHARE_READ | FILE_SHARE_WRITE);  // no deleting: no renaming
    int hostError = -1;
    EXPECT_EQ(RenameEntry("a.pcb", "c.pcb", &hostError), kRenameLocked);
    EXPECT_EQ(hostError, 0);
  }
  int hostError = -1;
  EXPECT_EQ(RenameEntry("a.pcb", "b.pcb", &hostError), kFileExists);
  EXPECT_EQ(hostError, EEXIST);
  EXPECT_EQ(RenameEntry("a.pcb", "c.pcb"), 0);
  EXPECT_EQ(scratch::ReadFile("c.pcb"), "a");
  EXPECT_FALSE(scratch::Exists("a.pcb"));
}

TEST_F(DosWin32Test, SameEntryKnowsAFileByAnyName) {
  scratch::WriteFile("news.pcb", "x");
  scratch::WriteFile("other.pcb", "x");
  EXPECT_TRUE(IdentityOf("news.pcb").known);
  EXPECT_FALSE(IdentityOf("missing.pcb").known);
  EXPECT_FALSE(NamesBrokenLink("news.pcb"));
  EXPECT_FALSE(NamesBrokenLink("missing.pcb"));
  EXPECT_TRUE(SameEntry("news.pcb", "NEWS.PCB"));
  EXPECT_TRUE(SameEntry("news.pcb", Here() + "NEWS.PCB"));
  EXPECT_FALSE(SameEntry("news.pcb", "other.pcb"));
  EXPECT_FALSE(SameEntry("news.pcb", "missing.pcb"));
}

// A display file may carry the system attribute and is still a plain file.
TEST_F(DosWin32Test, OnlyDevicesArePassedAsSpecial) {
  scratch::WriteFile("sys.pcb", "x");
  ASSERT_TRUE(SetFileAttributesA("sys.pcb", FILE_ATTRIBUTE_SYSTEM));
  EXPECT_FALSE(NamesSpecialFile("sys.pcb"));
  EXPECT_FALSE(NamesSpecialFile("."));
  EXPECT_FALSE(NamesSpecialFile("missing.pcb"));
  EXPECT_TRUE(NamesSpecialFile("NUL"));
  SetFileAttributesA("sys.pcb", FILE_ATTRIBUTE_NORMAL);
}

// The run's lock is the share mode: its input may be read by others, its
// output not even that; neither may be written, renamed or deleted.
TEST_F(DosWin32Test, ARunsFilesAreLockedWhileOpen) {
  scratch::WriteFile("in.pcb", "text");
  TextIn in;
  ASSERT_TRUE(OpenTextIn(in, "in.pcb"));
  TextOut out;
  ASSERT_TRUE(CreateTextOut(out, "out.pcb"));
  struct Case {
    const char* name;
    bool readable;
  } cases[] = {{"in.pcb", true}, {"out.pcb", false}};
  for (const Case& c : cases) {
    Held reader(c.name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(reader.handle != INVALID_HANDLE_VALUE, c.readable) << c.name;
    HANDLE writer = CreateFileA(c.name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << c.name << ": nobody may write";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileA(c.name)) << c.name << ": nobody may delete";
    EXPECT_FALSE(MoveFileExA(c.name, "moved.pcb", 0)) << c.name << ": nobody may rename";
  }
  TextIn second;
  EXPECT_FALSE(OpenTextIn(second, "out.pcb")) << "a second run reads no file being written";
  EXPECT_EQ(second.error, kLockedElsewhere);
  EXPECT_EQ(PeekText(in), "text");
  CloseText(in);
  EXPECT_TRUE(CloseText(out));
}

TEST_F(DosWin32Test, AStreamFailsWithAnErrnoValueOrAReason) {
  TextIn in;
  EXPECT_FALSE(OpenTextIn(in, "missing.pcb"));
  EXPECT_EQ(in.error, ENOENT);
  TextOut out;
  EXPECT_FALSE(CreateTextOut(out, "nowhere\\out.pcb"));
  EXPECT_EQ(out.error, ENOENT);
  scratch::WriteFile("taken.pcb", "old");
  EXPECT_FALSE(CreateTextOut(out, "taken.pcb")) << "a new file only";
  EXPECT_EQ(out.error, EEXIST);
  FileId asked = IdentityOf("taken.pcb");
  ASSERT_TRUE(asked.known);
  {
    Held held("taken.pcb", 0);
    EXPECT_FALSE(OpenTextIn(in, "taken.pcb"));
    EXPECT_EQ(in.error, kLockedElsewhere);
    EXPECT_FALSE(EmptyTextOut(out, "taken.pcb", asked));
    EXPECT_EQ(out.error, kLockedElsewhere);
  }
  EXPECT_EQ(scratch::ReadFile("taken.pcb"), "old") << "a refused open changes nothing";
  scratch::WriteFile("other.pcb", "other");
  EXPECT_FALSE(EmptyTextOut(out, "other.pcb", asked));
  EXPECT_EQ(out.error, kNotAsAsked);
  EXPECT_EQ(scratch::ReadFile("other.pcb"), "other");
  ASSERT_TRUE(EmptyTextOut(out, "taken.pcb", asked));
  WriteTextOut(out, "new");
  EXPECT_TRUE(CloseText(out));
  EXPECT_EQ(scratch::ReadFile("taken.pcb"), "new");
}

// A write-back on the host: the new file beside the input has no name of
// the place until it is whole; the backup is a second name of the input
// (never replacing one), and the new file then replaces the input's name
// through its own handle, the input let go of first.
TEST_F(DosWin32Test, AWriteBackReplacesTheNameOnlyWhenWhole) {
  scratch::WriteFile("news.pcb", "input");
  scratch::WriteFile("news.BAK", "older");
  Place place;
  int error = 0;
  ASSERT_TRUE(OpenPlace(place, Here() + "NEWS.PCB", error)) << error;
  TextIn in;
  ASSERT_TRUE(OpenTextInAt(in, place));
  TextIn second;
  EXPECT_FALSE(OpenTextInAt(second, place)) << "the input is open for no second writer";
  TextOut out;
  ASSERT_TRUE(NewTextOutAt(out, place, in.fd)) << ErrorText(out.error);
  EXPECT_EQ(out.hidden.substr(0, kHiddenPrefix.size()), kHiddenPrefix);
  WriteTextOut(out, "cleaned");
  ASSERT_TRUE(SyncTextOut(out));
  EXPECT_EQ(scratch::ReadFile("news.pcb"), "input");
  bool linked = false;
  EXPECT_EQ(LinkBackup(place, in, "NEWS.BAK", linked), EEXIST);
  ASSERT_EQ(LinkBackup(place, in, "NEWS.$1", linked), 0);
  const FileId original = IdentityOfOpen(in.fd);
  ASSERT_TRUE(PlaceTextOut(out, &original)) << ErrorText(out.error);
  EXPECT_TRUE(CloseText(out));
  CloseText(in);
  ClosePlace(place);
  EXPECT_EQ(scratch::ReadFile("news.pcb"), "cleaned");
  EXPECT_EQ(scratch::ReadFile("news.$1"), "input");
  EXPECT_EQ(scratch::ReadFile("news.BAK"), "older");
  EXPECT_EQ(scratch::Listing(".").size(), 3u) << "no hidden file is left";
}

TEST_F(DosWin32Test, AnInterruptedRunsNewFileAndBackupGo) {
  scratch::WriteFile("news.pcb", "input");
  Place place;
  int error = 0;
  ASSERT_TRUE(OpenPlace(place, Here() + "NEWS.PCB", error));
  TextIn in;
  ASSERT_TRUE(OpenTextInAt(in, place));
  TextOut out;
  ASSERT_TRUE(NewTextOutAt(out, place, in.fd));
  WriteTextOut(out, "partial");
  FlushText(out);
  bool linked = false;
  ASSERT_EQ(LinkBackup(place, in, "NEWS.BAK", linked), 0);
  GuardNewFile(out);
  GuardBackup(place, "NEWS.BAK", linked, IdentityOfOpen(in.fd));
  RunGuardsOnSignal();
  CloseText(out);
  CloseText(in);
  ClosePlace(place);
  EXPECT_EQ(scratch::Listing("."), std::vector<std::string>{"news.pcb"});
  EXPECT_EQ(scratch::ReadFile("news.pcb"), "input");
}

// The access list of a file, as its ACEs' masks, and whether it is
// protected from the folder's.
struct AccessList {
  bool known = false, protectedList = false;
  std::vector<ACCESS_MASK> masks;
};
AccessList AccessListOf(const char* name) {
  AccessList list;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  list.known = true;
  list.protectedList = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace)) list.masks.push_back(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
  }
  LocalFree(descriptor);
  return list;
}

// A file written back keeps who may read it: the new file takes the
// original's access list and its read-only mark.
TEST_F(DosWin32Test, ANewFileMadeLikeTheInputTakesItsAccessListAndMarks) {
  scratch::WriteFile("sysop.pcb", "only the sysop reads this");
  // Everyone may read and write but not run it, and the folder's entries
  // are shut out: a list no folder gives a new file.
  EXPLICIT_ACCESSA entry{};
  entry.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
  entry.grfAccessMode = SET_ACCESS;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  entry.Trustee.ptstrName = const_cast<char*>("EVERYONE");
  PACL dacl = nullptr;
  ASSERT_EQ(SetEntriesInAclA(1, &entry, nullptr, &dacl), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD set = SetNamedSecurityInfoA(const_cast<char*>("sysop.pcb"), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
  LocalFree(dacl);
  ASSERT_TRUE(SetFileAttributesA("sysop.pcb", FILE_ATTRIBUTE_READONLY));
  AccessList model = AccessListOf("sysop.pcb");
  // Wine makes a file's list up from its Linux mode and keeps none it is given.
  if (set != ERROR_SUCCESS || !model.protectedList || model.masks.size() != 1) {
    SetFileAttributesA("sysop.pcb", FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this host keeps no access list as it is given";
  }

  TextIn in;
  ASSERT_TRUE(OpenTextIn(in, "sysop.pcb"));
  TextOut out;
  ASSERT_TRUE(CreateTextOut(out, "new.pcb", &in));
  WriteTextOut(out, "cleaned");
  EXPECT_TRUE(CloseText(out));
  // The write-back's new file, made beside the input under a hidden name.
  Place place;
  int error = 0;
  ASSERT_TRUE(OpenPlace(place, Here() + "BACK.PCB", error)) << error;
  TextOut back;
  ASSERT_TRUE(NewTextOutAt(back, place, in.fd)) << ErrorText(back.error);
  WriteTextOut(back, "cleaned");
  ASSERT_TRUE(SyncTextOut(back));
  ASSERT_TRUE(PlaceTextOut(back, nullptr)) << ErrorText(back.error);
  EXPECT_TRUE(CloseText(back));
  ClosePlace(place);
  CloseText(in);

  for (const char* name : {"new.pcb", "BACK.PCB"}) {
    AccessList made = AccessListOf(name);
    EXPECT_TRUE(made.known) << name;
    EXPECT_TRUE(made.protectedList) << name;
    EXPECT_EQ(made.masks, model.masks) << name;
    EXPECT_NE(GetFileAttributesA(name) & FILE_ATTRIBUTE_READONLY, 0u) << name;
    EXPECT_EQ(scratch::ReadFile(name), "cleaned") << name;
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);  // so that the scratch directory goes
  }
  SetFileAttributesA("sysop.pcb", FILE_ATTRIBUTE_NORMAL);
}

// A partial output the run must remove goes although it is read-only.
TEST_F(DosWin32Test, AnInterruptedRunRemovesAReadOnlyPartialOutput) {
  scratch::WriteFile("ro.pcb", "original");
  ASSERT_TRUE(SetFileAttributesA("ro.pcb", FILE_ATTRIBUTE_READONLY));
  Place place;
  int error = 0;
  ASSERT_TRUE(OpenPlace(place, Here() + "RO.PCB", error));
  TextIn in;
  ASSERT_TRUE(OpenTextInAt(in, place));
  TextOut out;
  ASSERT_TRUE(NewTextOutAt(out, place, in.fd));
  WriteTextOut(out, "half");
  FlushText(out);
  GuardNewFile(out);
  RunGuardsOnSignal();
  DiscardText(out);
  CloseText(in);
  ClosePlace(place);
  EXPECT_EQ(scratch::Listing("."), std::vector<std::string>{"ro.pcb"});
  SetFileAttributesA("ro.pcb", FILE_ATTRIBUTE_NORMAL);
}

// The program splits its command line itself; on the lines scripts give, the
// host's own splitter (SHELL32's, linked into this test alone) agrees.
TEST_F(DosWin32Test, TheSplitterAgreesWithTheHostsOnEverydayLines) {
  const wchar_t* lines[] = {
      L"kromt.exe news.pcb",
      L"\"C:\\Program Files\\kromt.exe\" \"C:\\My Board\\news.pcb\" =",
      L"k a\\\\\\b d\"e f\"g h",
      L"k a\\\\\\\"b c d",
      L"k a\\\\\\\\\"b c\" d e",
      L"k \"ab\\\"c\" \"\\\\\" d",
      L"k \\\\server\\share\\x.pcb \\\\?\\C:\\x.pcb",
      L"k Nachricht\u00e9n.pcb \u2603 \"\"",
      L"k\t a\t\tb ",
  };
  for (const wchar_t* line : lines) {
    int count = 0;
    LPWSTR* host = CommandLineToArgvW(line, &count);
    ASSERT_NE(host, nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) expected.push_back(Utf8FromWide(host[i]));
    LocalFree(host);
    EXPECT_EQ(SplitCommandLine(Utf8FromWide(line)), expected) << Utf8FromWide(line);
  }
}

TEST_F(DosWin32Test, TheCommandLineArrivesAsUtf8) {
  ArgCaptureProcess(0, nullptr);
  EXPECT_GE(ArgCount(), 0);
  EXPECT_NE(ArgText(0).find("dos_win32_test"), std::string::npos) << ArgText(0);
  EXPECT_EQ(Utf8FromWide(L"n\u00e4me \u2591"), "n\xc3\xa4me \xe2\x96\x91");
  EXPECT_EQ(Wide("n\xc3\xa4me"), L"n\u00e4me");
}

}  // namespace
}  // namespace platform
