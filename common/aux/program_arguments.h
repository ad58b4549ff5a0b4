// The command line as the programs read it: UTF-8 words, without the
// program's own name. On Windows main's argv is in the local code page, which
// loses every character it cannot hold (a folder named "Дом" arrives as
// "???"); there the words come from the UTF-16 command line instead.
#pragma once

#include <string>
#include <vector>

namespace tav {

std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace tav
