// Checks of tav_ble --json output for tests: every line parsed, the whole
// validated against the installed schema by tests/support/validate_events.py
// (python3-jsonschema), and the sequence of events summarised for comparison.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_process.h"

namespace tav::test {

// Each line of `out` as JSON; a line that does not parse fails the test and
// is left out. Every line must end with a line feed.
inline std::vector<nlohmann::json> eventLines(const std::string& out) {
    std::vector<nlohmann::json> events;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated last line: " << out.substr(start);
            break;
        }
        const std::string line = out.substr(start, end - start);
        try {
            events.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
        }
        start = end + 1;
    }
    return events;
}

// Runs the schema validator over `out`; empty when every line is valid,
// otherwise its report.
inline std::string schemaProblems(const std::string& out, const std::string& name) {
    const std::string path = ::testing::TempDir() + name + ".jsonl";
    {
        std::ofstream file(path, std::ios::binary);
        file << out;
    }
    // The script runs through its #! line (python3).
    const RunResult check = runProcess({TAV_VALIDATE_EVENTS_PATH, TAV_EVENTS_SCHEMA_PATH, path});
    if (check.status == 0 && check.out.empty())
        return "";
    return "validator status " + std::to_string(check.status) + ":\n" + check.out + check.err;
}

// The events in order as short names ("step:Openning port", "board:before",
// "radio:packet", "result"), runs of progress or radio lines counted once:
// how many of those come depends on timing.
inline std::vector<std::string> eventSequence(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) {
        const std::string type = event.value("type", "?");
        std::string name = type;
        if (type == "step")
            name += ":" + event.value("name", "?") + ":" + event.value("status", "?");
        else if (type == "board")
            name += ":" + event.value("when", "?");
        else if (type == "radio")
            name += ":" + event.value("event", "?");
        const bool repeats = type == "progress" || type == "radio";
        if (repeats && !names.empty() && names.back() == name)
            continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace tav::test
