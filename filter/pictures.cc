// --show and --same: the pictures of display files on standard output. They
// run without the console: its title, counter and report would become part
// of the picture, and a pager or a script reads what they write.
#include <charconv>
#include <string>

#include "filter/filter.h"
#include "path/path.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/exit_status.h"

namespace filter {
namespace {

constexpr int kMostColumns = 9999;
// A picture is held whole, and its model takes many times its size: a
// display file is kilobytes, so anything this large is no display file.
constexpr std::size_t kLargestPicture = std::size_t{64} << 20;

std::string Program() { return platform::SplitPath(platform::ArgText(0)).name; }

// A name on standard error as the host gave it, but never a control byte
// that would move the cursor or start an escape sequence.
std::string Legible(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

void Complain(const std::string& text) {
  platform::WriteStandardError(Program() + ": " + text + "\n");
}

// The whole file ("-": standard input) into bytes; otherwise it says why not and returns the exit
// code of the failure.
int ReadWhole(const std::string& name, std::string& bytes) {
  const bool standard = name == kStandardStream;
  if (!standard && path::NamesDirectory(name)) {
    Complain(Legible(name) + " is a directory, not a file");
    return platform::kExitRefused;
  }
  if (!standard && !path::EntryExists(name)) {
    Complain(Legible(name) + " not found");
    return platform::kExitRefused;
  }
  platform::TextIn in;
  if (standard ? platform::OpenStandardTextIn(in) : platform::OpenTextIn(in, name)) {
    for (std::string_view piece = platform::PeekText(in); !piece.empty();
         piece = platform::PeekText(in)) {
      bytes += piece;
      platform::ConsumeText(in, piece.size());
      if (bytes.size() > kLargestPicture) break;
    }
  }
  int error = in.error;
  platform::CloseText(in);
  if (error == 0 && bytes.size() > kLargestPicture) {
    Complain(Legible(name) + " is larger than 64 MiB: no display file");
    return platform::kExitRefused;
  }
  if (error == 0) return platform::kExitDone;
  Complain("cannot read " + Legible(name) + ": " + platform::ErrorText(error));
  return platform::kExitReadFailed;
}

int Columns(const CommandLine& line) {
  int columns = 80;
  if (Has(line, Option::Width)) ReadColumns(ValueOf(line, Option::Width), columns);
  return columns;
}

// Each file's picture in turn; a file that cannot be read is skipped, and
// the first failure gives the exit code.
int ShowFiles(const CommandLine& line) {
  ShowStyle style;
  style.width = Columns(line);
  style.iceColors = Has(line, Option::Ice);
  style.colors = platform::ColorWanted();
  int code = platform::kExitDone;
  for (const std::string& name : line.names) {
    std::string bytes;
    if (int failed = ReadWhole(name, bytes); failed != platform::kExitDone) {
      if (code == platform::kExitDone) code = failed;
      continue;
    }
    platform::WriteTerminalText(ShowText(bytes, style));
    if (std::string sauce = SauceLine(bytes); Has(line, Option::Verbose) && !sauce.empty()) {
      platform::WriteTerminalText(sauce + "\n");
    }
  }
  return code;
}

// As cmp and diff do: 0 the same, 1 different, 2 trouble.
int CompareFiles(const CommandLine& line) {
  std::string a, b;
  if (ReadWhole(line.names[0], a) != platform::kExitDone ||
      ReadWhole(line.names[1], b) != platform::kExitDone) {
    return platform::kExitRefused;
  }
  std::string difference = PictureDifference(a, b, Columns(line));
  if (difference.empty()) {
    platform::WriteTerminalText("same picture\n");
    return platform::kExitDone;
  }
  platform::WriteTerminalText(difference + "\n");
  return platform::kExitPicturesDiffer;
}

}  // namespace

bool ReadColumns(std::string_view text, int& columns) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < 1 || value > kMostColumns) return false;
  columns = value;
  return true;
}

bool RunPictures(const CommandLine& line, int& code) {
  std::optional<Option> mode = ModeOf(line);
  if (mode == Option::Show) {
    code = ShowFiles(line);
  } else if (mode == Option::Same) {
    code = CompareFiles(line);
  } else {
    return false;
  }
  return true;
}

}  // namespace filter
