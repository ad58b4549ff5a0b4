/*
 * Copies the words after the program's name, bytes unchanged.
 */
#include "aux/program_arguments.h"

namespace tav {

std::vector<std::string> programArguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie past the range's end.
    if (argc < 1)
        return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tav
