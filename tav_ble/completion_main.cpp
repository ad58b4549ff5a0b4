// Prints the tool's bash completion script; run by the build.
#include <iostream>

#include "bash_completion.h"
#include "commands.h"

int main() {
    std::cout << tav::cli::bashCompletionScript(tav::cli::toolParser());
    return std::cout.good() ? 0 : 1;
}
