#include "filter/display_check.h"

#include <string>

#include "platform/dos.h"

namespace filter {
namespace {

bool IsDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string ColorText(Color c) {
  if (c == Color{}) return "none";
  return std::string{c.background, c.foreground};
}

std::string BackgroundText(char background) {
  return background == 0 ? "none" : std::string(1, background);
}

std::string At(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + " column " + std::to_string(column) + ": ";
}

// The first difference of two lines, or empty.
std::string LineDifference(std::size_t l, const std::vector<Shown>& a,
                           const std::vector<Shown>& b) {
  if (a.size() != b.size()) {
    return "line " + std::to_string(l) + " shows " + std::to_string(a.size()) +
           " characters, not " + std::to_string(b.size());
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Shown &x = a[i], &y = b[i];
    if (x.character != y.character) return At(l, i) + "another character";
    if (x.color.background != y.color.background) {
      return At(l, i) + "background " + ColorText(x.color) + " became " + ColorText(y.color);
    }
    // A blank shows only its background.
    if (x.character != ' ' && x.color.foreground != y.color.foreground) {
      return At(l, i) + "foreground " + ColorText(x.color) + " became " + ColorText(y.color);
    }
  }
  return "";
}

}  // namespace

ShownFile Show(std::string_view file) {
  ShownFile s;
  Color color, saved;
  std::size_t end = file.find(platform::kEndMark);
  if (end != std::string_view::npos) {
    s.tail = std::string(file.substr(end));
    file = file.substr(0, end);
  }
  std::vector<Shown> line;
  bool open = false;
  for (std::size_t i = 0; i < file.size(); ++i) {
    char c = file[i];
    if (c == '\r') {
      s.lines.push_back(line);
      s.fills.push_back(color.background);
      line.clear();
      open = false;
      if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
      continue;
    }
    open = true;
    if (c == '@' && i + 3 < file.size() && file[i + 1] == 'X' && IsDigit(file[i + 2]) &&
        IsDigit(file[i + 3])) {
      Color code{file[i + 2], file[i + 3]};
      if (code == Color{'0', '0'}) {
        saved = color;
      } else if (code == Color{'F', 'F'}) {
        color = saved;
      } else {
        color = code;
      }
      i += 3;
      continue;
    }
    line.push_back({c, color});
  }
  if (open && !line.empty()) s.lines.push_back(line);
  s.last = color;
  return s;
}

std::string ShownDifference(std::string_view input, std::string_view output) {
  ShownFile a = Show(input), b = Show(output);
  if (a.lines.size() != b.lines.size()) {
    return std::to_string(a.lines.size()) + " lines became " + std::to_string(b.lines.size());
  }
  for (std::size_t l = 0; l < a.lines.size(); ++l) {
    std::string difference = LineDifference(l, a.lines[l], b.lines[l]);
    if (!difference.empty()) return difference;
    if (l < a.fills.size() && l < b.fills.size() && a.fills[l] != b.fills[l]) {
      return "line " + std::to_string(l) + " ends in background " + BackgroundText(a.fills[l]) +
             ", not " + BackgroundText(b.fills[l]);
    }
  }
  if (a.fills.size() != b.fills.size()) return "the last line end came or went";
  if (a.last != b.last) return "final colour " + ColorText(a.last) + " became " + ColorText(b.last);
  if (a.tail != b.tail) return "the tail after the end mark changed";
  return "";
}

std::string ReduceInMemory(const std::vector<std::string_view>& pieces, ColorCodeFilter* after) {
  std::string result;
  // One stream for every call: a fresh stream's buffer costs far more than
  // the reduction of the small files that fuzzing feeds in by the million.
  static platform::TextOut out;
  platform::OpenTextMemory(out, result);
  ColorCodeFilter reduction;
  StartFile(reduction);
  for (std::string_view piece : pieces) FilterText(reduction, piece, out);
  FinishFile(reduction, out);
  platform::CloseText(out);
  if (after != nullptr) *after = reduction;
  return result;
}

}  // namespace filter
