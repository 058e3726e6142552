// The pieces of the fixed screens, for tests: the help screen without the
// program's end.
#pragma once

#include <string_view>

#include "filter/filter.h"

namespace filter {

// The title line's text: the name, version and credit of the program.
extern const std::string_view kTitle;

// The help screen from MakeRoom to the sign-off, after a key press or, for
// standard input that is no terminal, after the hint how to clean it; leaves
// the cursor below the sign-off.
void ShowHelp(HelpEnd end = HelpEnd::KeyWait);

}  // namespace filter
