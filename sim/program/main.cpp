// tav_ble_sim: the BLE adapter simulated on a pseudo-terminal.
#include <iostream>
#include <string>
#include <vector>

#include "program/run.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tav::sim::runProgram(argc > 0 ? argv[0] : "tav_ble_sim", args, std::cout, std::cerr);
}
