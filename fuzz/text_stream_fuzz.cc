// The input stream and the line structure: a file read back through
// OpenTextIn, PeekText and ConsumeText in pieces of any size gives every byte
// once, in order, and the reduction fed from it counts the lines the file
// has and cleans it as it would in memory.
//
// Input layout: the first byte picks the piece sizes and whether the file
// starts with a run of blanks that puts the rest across the stream's first
// buffer refill; the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "filter/display_check.h"
#include "filter/filter.h"
#include "fuzz/fuzz_check.h"
#include "platform/dos.h"

namespace {

// One scratch file for the whole run, rewritten for every input.
const std::string& ScratchFile() {
  static const std::string name = [] {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/kromt-fuzz-stream-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) fuzz::Fail("no scratch file");
    close(fd);
    std::atexit([] { unlink(ScratchFile().c_str()); });
    return pattern;
  }();
  return name;
}

void WriteScratch(std::string_view bytes) {
  int fd = open(ScratchFile().c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) fuzz::Fail("scratch file not writable");
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) fuzz::Fail("scratch file not written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

// The lines a displayer counts: a CR ends one (an LF right after it belongs
// to it), a last line without a line end counts when it holds anything, and
// the first Ctrl-Z ends the text. open: a line has begun before the file.
std::int64_t LinesOf(std::string_view file, bool open) {
  std::int64_t lines = 0;
  for (std::size_t i = 0; i < file.size() && file[i] != platform::kEndMark; ++i) {
    if (file[i] != '\r') {
      open = true;
      continue;
    }
    ++lines;
    open = false;
    if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
  }
  return lines + (open ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  // Streams and texts keep their storage from one input to the next: a
  // megabyte made afresh costs more than the checks.
  static std::string file, read, cleaned;
  file.clear();
  read.clear();
  cleaned.clear();
  if ((control & 0x80) != 0) file.assign(platform::kStreamBuffer - (control & 0x3F), ' ');
  file.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  WriteScratch(file);

  static platform::TextIn in;
  fuzz::Expect(platform::OpenTextIn(in, ScratchFile()), "the scratch file opens");
  static platform::TextOut out;
  platform::OpenTextMemory(out, cleaned);
  filter::ColorCodeFilter reduction;
  filter::StartFile(reduction);
  // Piece sizes 1 to 8, or all that is there; the blanks in front go in
  // one piece, to keep the target quick.
  const std::size_t step = (control & 0x40) != 0 ? (control & 7) + 1 : 0;
  const std::size_t pad = file.size() - (size - 1);
  for (;;) {
    std::string_view bytes = platform::PeekText(in);
    if (bytes.empty()) break;
    if (read.size() < pad) {
      bytes = bytes.substr(0, pad - read.size());
    } else if (step != 0 && bytes.size() > step) {
      bytes = bytes.substr(0, step);
    }
    read += bytes;
    filter::FilterText(reduction, bytes, out);
    platform::ConsumeText(in, bytes.size());
  }
  filter::FinishFile(reduction, out);
  platform::CloseText(out);
  fuzz::Expect(in.error == 0, "a regular file reads without error");
  platform::CloseText(in);

  fuzz::Expect(read == file, "every byte is read once, in order");
  // The blanks in front only begin the first line.
  fuzz::Expect(reduction.lineCount == LinesOf(std::string_view(file).substr(pad), pad > 0),
               "the reduction counts the file's lines");
  fuzz::Expect(cleaned == filter::ReduceInMemory({file}), "read from a file as from memory");
  return 0;
}
