// The console lines the tool draws, built independently of its code so that
// tests compare output byte for byte.
#pragma once

#include <algorithm>
#include <regex>
#include <string>

namespace tav::test {

// The closing line of a step: text padded to 40, a space, 30 dots, the
// result word right-aligned in 30 columns.
inline std::string stepLine(const std::string& text, const std::string& word = "OK") {
    std::string line = "\r" + text;
    if (text.size() < 40)
        line.append(40 - text.size(), ' ');
    line += " " + std::string(30, '.');
    if (word.size() < 30)
        line.append(30 - word.size(), ' ');
    return line + word + "\n";
}

// A progress bar at a whole percentage: 50 columns between the brackets.
inline std::string progressLine(const std::string& text, int prc) {
    std::string line = "\r" + text;
    if (text.size() < 40)
        line.append(40 - text.size(), ' ');
    const int bars = prc / 2 + 1;
    return line + " [" + std::string(bars - 1, '=') + ">" +
           std::string(std::max(50 - bars, 0), ' ') + "] (" + std::to_string(prc) + "%)";
}

// The wait of the update commands: the bare status line, then one spinner
// line per pass.
inline const std::regex& updateWaitLines() {
    static const std::regex lines(
        R"(\rWaiting for update {22} \.{30}(\rWaiting for update\[( \* |\*  |  \*)\] {17} \.{30})+\n)");
    return lines;
}

// What `update` of a 100-byte application image prints before the wait, the
// adapter at version 02030003: progress at 0, 32, 64 and 96 per cent.
inline std::string smallUpdateHead() {
    return stepLine("Openning port") + "\t\tAPP VERSION: \t\t02030003\n" +
           stepLine("Openning file") + progressLine("Writing data", 0) +
           progressLine("Writing data", 32) + progressLine("Writing data", 64) +
           progressLine("Writing data", 96) + stepLine("Writing data") +
           stepLine("Soft update reset");
}

// What a successful `update` prints after the wait, the adapter back at
// version 02030004.
inline std::string grownUpdateTail() {
    return "\t\tAPP VERSION: \t\t02030004\n" + stepLine("UPDATE") + stepLine("Close port");
}

}  // namespace tav::test
