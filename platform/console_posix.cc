// The console's host half on POSIX: standard output and input (first cut:
// plain output only; the terminal follows).
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/console_host.h"

namespace platform::host {

namespace {
std::string gOut;
}  // namespace

Sgr SgrChange(std::uint8_t, std::uint8_t, std::uint8_t) { return {{}, 0}; }
Size ChooseSize(int, int, const char*, const char*) { return {80, 25}; }
bool LocaleIsUtf8(const char*, const char*, const char*) { return true; }
KeyDecode DecodeKey(std::string_view bytes, bool, bool) {
  return {1, 1, {static_cast<unsigned char>(bytes[0]), 0}};
}

Start StartHost() { return {ConsoleKind::Plain, 80, 25, 1, 25}; }
void StopHost() { HostFlush(); }

std::string& HostOut() { return gOut; }

void HostFlush() {
  std::size_t done = 0;
  while (done < gOut.size()) {
    ssize_t n = write(1, gOut.data() + done, gOut.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  gOut.clear();
}

void TermPut(int, int, std::uint8_t, std::uint8_t) {}
void TermLineDown(int, bool, std::uint8_t) {}
void TermClearToEol(int, int, std::uint8_t) {}
void TermCursor(int, int) {}

bool HostKeyWaiting() { return true; }
int HostReadKey() { return kEndOfInput; }
void HostTone(unsigned) {}
void HostSleep(unsigned) {}
std::int64_t HostCoarseMillis() { return 0; }

}  // namespace platform::host
