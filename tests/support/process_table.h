// The processes of this machine as /proc shows them, for tests that must
// find a child a program started, or what is left of a process group.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace tav::test {

struct ProcessEntry {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    std::filesystem::path dir;  // /proc/PID

    bool living() const { return state != 'Z' && state != 'X'; }
};

// Calls visit for each process whose stat could be read; a process that
// ends meanwhile is passed over.
inline void forEachProcess(const std::function<void(const ProcessEntry&)>& visit) {
    std::error_code ec;
    for (std::filesystem::directory_iterator entry("/proc", ec), end; !ec && entry != end;
         entry.increment(ec)) {
        // Only the numbered entries: self and thread-self have a stat too.
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (name) state parent group ...: the name may hold anything.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        ProcessEntry process;
        std::istringstream fields(stat.substr(nameEnd + 1));
        if (!(fields >> process.state >> process.parent >> process.group))
            continue;
        process.pid = static_cast<pid_t>(std::stol(name));
        process.dir = entry->path();
        visit(process);
    }
}

}  // namespace tav::test
