// What a displayer shows of a display file: the model by which --same
// compares two pictures and the tests and fuzz targets check the reduction
// (a cleaned file must show the same as the original). With the reduction
// run in memory, to compare it with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"

namespace filter {

struct Shown {
  char character;
  Color color;
};

struct ShownFile {
  std::vector<std::vector<Shown>> lines;
  // The background in force at each line end: a terminal fills the row that
  // a line feed scrolls in with it.
  std::vector<char> fills;
  Color last;        // the colour in force after the text
  std::string tail;  // from the end mark on
};

// The characters of each line with the colour they are shown in. "@X00"
// saves the colour, "@XFF" restores it; a line ends at a CR (with one LF
// after it); a last line without a line end that shows nothing is no line
// at all; the text ends at the first Ctrl-Z.
ShownFile Show(std::string_view file);

// Empty when both files show alike: the same lines of the same characters,
// each in the same background and, unless it is a blank, the same
// foreground; the same background at every line end; the same colour in
// force at the end and the same tail.
// Otherwise where and how they first differ.
std::string ShownDifference(std::string_view input, std::string_view output);

// A whole file reduced in memory, fed to the reduction piece by piece; the
// reduction's state after the file's end goes to `after` when one is given.
std::string ReduceInMemory(const std::vector<std::string_view>& pieces,
                           ColorCodeFilter* after = nullptr);

}  // namespace filter
