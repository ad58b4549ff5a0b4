// Drives the COM port backend one command at a time for the tests that run
// it under Wine: each line read from standard input is one command, each
// gets one answer line on standard output. The test on the Linux side plays
// the device on the other end of the pseudo-terminal that Wine maps as the
// COM port, and checks the line's setup there.
//
//   open NAME BAUD none|even   -> "ok" or "error TEXT"
//   apply BAUD none|even       -> "ok" or "error TEXT"
//   write HEX                  -> "ok" or "error TEXT"
//   read N SECONDS             -> "HEX MILLISECONDS" (HEX "-" for nothing)
//   waiting                    -> the count of bytes waiting
//   close                      -> "ok"
//   quit                       -> ends the program
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "serialport/com_backend_win.h"

namespace {

std::string hexOf(const tav::Bytes& bytes) {
    if (bytes.empty())
        return "-";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

tav::Bytes bytesOf(const std::string& hex) {
    tav::Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Probe {
  public:
    std::string run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        try {
            if (command == "open")
                return open(words);
            if (command == "apply")
                return apply(words);
            if (command == "write")
                return write(words);
            if (command == "read")
                return read(words);
            if (command == "waiting")
                return std::to_string(backend_.inWaiting());
            if (command == "close") {
                backend_.close();
                return "ok";
            }
            return "error unknown command " + command;
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
    }

  private:
    void readLineSettings(std::istringstream& words) {
        std::string parity;
        words >> settings_.baudrate >> parity;
        settings_.evenParity = parity == "even";
    }
    std::string open(std::istringstream& words) {
        words >> settings_.device;
        readLineSettings(words);
        backend_.open(settings_, false);
        return "ok";
    }
    std::string apply(std::istringstream& words) {
        readLineSettings(words);
        backend_.apply(settings_);
        return "ok";
    }
    std::string write(std::istringstream& words) {
        std::string hex;
        words >> hex;
        backend_.write(bytesOf(hex));
        return "ok";
    }
    std::string read(std::istringstream& words) {
        size_t count = 0;
        words >> count >> settings_.readTimeout;
        backend_.apply(settings_);
        const auto start = std::chrono::steady_clock::now();
        const tav::Bytes got = backend_.read(count);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return hexOf(got) + " " + std::to_string(ms.count());
    }

    tav::ComPortBackend backend_;
    tav::LineSettings settings_;
};

}  // namespace

int main() {
    Probe probe;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "quit")
            break;
        std::cout << probe.run(line) << std::endl;
    }
    return 0;
}
