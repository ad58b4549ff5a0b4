// tav_pktav: builds, inspects and unpacks .pktav firmware containers.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tav::pktav::runPktav(args, std::cout, std::cerr);
}
