// The pieces of the fixed screens, for tests: the help screen without the
// program's end.
#pragma once

#include <string_view>

namespace filter {

// The title line's text: the name, version and credit of the program.
extern const std::string_view kTitle;

// The help screen from MakeRoom to the sign-off, after a key press; leaves
// the cursor below the sign-off.
void ShowHelp();

}  // namespace filter
