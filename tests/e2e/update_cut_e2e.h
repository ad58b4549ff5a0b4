// The line cut at one exchange of a 4 KiB update, through the built tool and
// tav_ble_sim: the simulator hangs up its pseudo-terminal when the tool sends
// its command number `cut` (from 0) and moves the link to a new one, as a
// USB serial adapter pulled out and plugged in again. The cut run ends with
// status 255 and no trigger reaches the adapter after the cut; a second run
// through the link then puts exactly the image in flash and ends with UPDATE.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "temp_dir.h"

namespace tav::test {

namespace cut_update {

constexpr int kProbe = 0xFF00;
constexpr int kBoardInfo = 0xFF01;
constexpr int kSoftReset = 0xFF03;
constexpr int kFlash = 0xFF02;
constexpr int kUpdate = 0xFF08;

constexpr size_t kImageSize = 4096;
constexpr size_t kWrites = kImageSize / 32;
// The exchanges of a clean run: probe, soft reset, board information, the
// writes, the trigger, the probe that finds the adapter back, board
// information.
constexpr size_t kTrigger = 3 + kWrites;
constexpr size_t kExchanges = kTrigger + 3;
// The default board's window ends at 0x7C000 with 0x2000-byte pages.
constexpr int kImageStart = 0x7C000 - 0x2000;

inline std::vector<int> cleanExchanges() {
    std::vector<int> out{kProbe, kSoftReset, kBoardInfo};
    out.insert(out.end(), kWrites, kFlash);
    out.insert(out.end(), {kUpdate, kProbe, kBoardInfo});
    return out;
}

inline std::string imageBytes() {
    std::string data(kImageSize, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + 5);
    return data;
}

inline std::vector<int> sessionOpcodes(const nlohmann::json& dump, int session) {
    std::vector<int> out;
    for (const auto& command : dump["commands"]) {
        if (command["session"] == session)
            out.push_back(command["opcode"].get<int>());
    }
    return out;
}

// Runs one case; gtest failures say what went wrong.
inline void runCase(size_t cut) {
    const TempDir dir;
    const std::string file = dir.write("cut.bin", imageBytes());
    const std::string link = (dir.path() / "ttyADAPTER").string();
    // Restart time 0: the first probe after the trigger is answered, so the
    // exchanges are the same on every run. A soft reset does not install, as
    // on an adapter with a window: the rerun must not install a half image.
    SimProcess sim({"--cut-link", std::to_string(cut), "--link", link, "--restart-time", "0",
                    "--no-soft-reset-install"});
    RunOptions options;
    options.timeout = 60;
    // One run after the other: the tool holds the device while it runs.
    const RunResult first = runTool({"update", file, "-d", link}, options);
    EXPECT_FALSE(first.timedOut);
    EXPECT_EQ(first.status, 255) << first.out;
    const bool waited = first.out.find("Soft update reset") != std::string::npos;
    EXPECT_EQ(waited, cut >= kTrigger) << first.out;
    // The last line of the log names the port that went away; the words in
    // brackets are the system's, from whichever operation noticed first.
    const size_t lastLine = first.err.rfind("]  ");
    ASSERT_NE(lastLine, std::string::npos) << first.err;
    EXPECT_TRUE(first.err.substr(lastLine).starts_with("]  the port " + link + " is gone ("))
        << first.err;
    EXPECT_TRUE(
        first.err.ends_with("): the adapter was unplugged or lost its connection; plug it "
                            "in again and rerun the command\n"))
        << first.err;

    const RunResult second = runTool({"update", file, "-d", link}, options);
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_TRUE(second.out.ends_with(stepLine("UPDATE") + stepLine("Close port"))) << second.out;

    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ((*dump)["link_cuts"],
              nlohmann::json::array({{{"session", 1}, {"after_commands", cut}}}));
    EXPECT_EQ((*dump)["sessions"], 2);
    // The adapter heard the exchanges before the cut, no trigger after it,
    // and the whole second run.
    const std::vector<int> clean = cleanExchanges();
    EXPECT_EQ(sessionOpcodes(*dump, 1),
              std::vector<int>(clean.begin(), clean.begin() + static_cast<long>(cut)));
    EXPECT_EQ(sessionOpcodes(*dump, 2), clean);
    EXPECT_EQ((*dump)["restarts"], cut > kTrigger ? 2 : 1);
    EXPECT_EQ((*dump)["flash"],
              nlohmann::json::array({{{"address", kImageStart}, {"data", hexOf(imageBytes())}}}));
}

}  // namespace cut_update

}  // namespace tav::test
