// Holds a file open with share mode 0, as an editor or a running board
// might, for the end-to-end tests of a locked input: no other process may
// then open, rename or delete it. Prints "held" once it has the file, and
// lets go when the release file appears (or after a minute).
//
// Usage: hold_file FILE RELEASE-FILE
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: hold_file FILE RELEASE-FILE\n", stderr);
    return 2;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  for (int waited = 0; waited < 60000; waited += 20) {
    if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  CloseHandle(held);
  return 0;
}
