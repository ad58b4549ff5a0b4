// The console lines the tool draws, built independently of its code so that
// tests compare output byte for byte.
#pragma once

#include <algorithm>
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

}  // namespace tav::test
