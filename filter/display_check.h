// What a displayer shows of a display file: the model by which --same
// compares two pictures and the tests and fuzz targets check the reduction
// (a cleaned file must show the same as the original, on every displayer).
// Displayers read a few things differently (codes in lower case, "@X00" and
// "@XFF", macros), so a file can be shown as each of them reads it. With
// the reduction run in memory, to compare it with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"

namespace filter {

// A colour as a displayer has it: a code's, or none before the first code;
// after an escape sequence one that the sequence set, told apart by the
// number of the ESC.
struct Ink {
  Color color;
  std::uint32_t escape = 0;  // not 0: the colour that the escape-th ESC left
  bool operator==(const Ink&) const = default;
  bool SameBackground(const Ink& other) const {
    return escape == other.escape && color.background == other.color.background;
  }
};

struct Shown {
  char character;
  Ink ink;
};

struct ShownFile {
  std::vector<std::vector<Shown>> lines;
  // The background in force at each line end: a terminal fills the row that
  // a line feed scrolls in with it.
  std::vector<Ink> fills;
  Ink last;                  // the colour in force after the text
  std::string tail;          // from the end mark on
  std::size_t textSize = 0;  // the bytes before the end mark
};

// What "@X00" and "@XFF" do.
enum class SaveRestore {
  Stack,     // save the colour in force and put it back
  SaveOnly,  // save, and put back nothing
  Colors,    // black on black, bright white on grey
};

// How one displayer reads what the format leaves open.
struct Reading {
  bool lowerCaseCodes = false;  // "@x1F", "@X1f" set colours too
  bool macros = false;          // "@NAME@" is a macro, read before a code it touches
  SaveRestore saves = SaveRestore::Stack;
};

// Every reading the model knows, the format's own first (codes in capitals
// only, no macros, "@X00" and "@XFF" as save and restore).
std::vector<Reading> EveryReading();

// The characters of each line with the colour they are shown in. A line
// ends at a CR (with one LF after it); a last line without a line end that
// shows nothing is no line at all; the text ends at the first Ctrl-Z. An
// ESC is shown in the colour in force and leaves a colour of its own; a
// macro is shown as its text, in the colour in force.
ShownFile Show(std::string_view file, const Reading& reading = {});

// Empty when both files show alike in every reading: the same lines of the
// same characters, each in the same background and, unless it is a blank,
// the same foreground; the same background at every line end; the same
// colour in force at the end and the same tail, but for a SAUCE record's
// FileSize, which gives the size of the text when it did so before (in the
// input a value that gave the size stands for the size). Otherwise where and how
// they first differ.
std::string ShownDifference(std::string_view input, std::string_view output);

// A whole file reduced in memory, fed to the reduction piece by piece; the
// reduction's state after the file's end goes to `after` when one is given.
std::string ReduceInMemory(const std::vector<std::string_view>& pieces,
                           ColorCodeFilter* after = nullptr);

}  // namespace filter
