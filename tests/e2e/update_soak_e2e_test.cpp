// A few soak runs of `update` through the built tool and tav_ble_sim with
// seeded damage on the line (the in-process soak runs 200 on a virtual
// clock): each run ends within the documented waits, and with UPDATE only
// when the simulator's flash holds exactly the image and the version grew.
#include <iostream>

#include "e2e_support.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

constexpr size_t kImageSize = 4096;
constexpr int kImageStart = 0x7C000 - 0x2000;
constexpr uint32_t kVersion = 0x02030003;
// The in-process bound of a run (soft reset and trigger failing, the 30 s
// wait, a probe under way, one more failed exchange) is 40.1 s; a process
// on a loaded machine under the sanitizers gets ample room on top.
constexpr double kRunLimit = 55.0;

struct SoakCase {
    const char* name;
    const char* answerRate;
    const char* commandRate;
    uint64_t seed;
};

std::string imageFor(uint64_t seed) {
    std::string data(kImageSize, '\0');
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : data) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(state >> 56);
    }
    return data;
}

class UpdateSoakEndToEnd : public EndToEnd, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(UpdateSoakEndToEnd, NoFalseUpdateOverADamagedLine) {
    const SoakCase& c = GetParam();
    const TempDir dir;
    const std::string image = imageFor(c.seed);
    const std::string file = dir.write("soak.bin", image);
    SimProcess sim({"--line-damage", c.answerRate, "--line-damage-commands", c.commandRate,
                    "--line-damage-seed", std::to_string(c.seed), "--restart-time", "0.2"});
    RunOptions options;
    options.timeout = 90;
    const RunResult run = runTool({"update", file, "-d", sim.devicePath()}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_LT(run.seconds, kRunLimit);
    ASSERT_TRUE(run.status == 0 || run.status == 255) << run.status;
    const bool updated = run.out.find(stepLine("UPDATE")) != std::string::npos;
    EXPECT_EQ(updated, run.status == 0) << run.out;

    ASSERT_EQ(sim.stop(), 0);
    const std::optional<nlohmann::json> dump = sim.dump();
    ASSERT_TRUE(dump);
    if (run.status == 0) {
        EXPECT_EQ((*dump)["flash"],
                  nlohmann::json::array({{{"address", kImageStart}, {"data", hexOf(image)}}}));
        EXPECT_GT((*dump)["board"]["sdk_version"].get<uint32_t>(), kVersion);
    }
    const std::string report = "status " + std::to_string(run.status) + " after " +
                               std::to_string(run.seconds) + " s; damage " +
                               (*dump)["line_damage"].dump();
    std::cout << "[soak " << c.name << "] " << report << '\n';
    RecordProperty("soak_run", report);
}

INSTANTIATE_TEST_SUITE_P(Seeds, UpdateSoakEndToEnd,
                         ::testing::Values(SoakCase{"clean", "0", "0", 1},
                                           SoakCase{"answers", "0.002", "0", 2},
                                           SoakCase{"commands", "0", "0.0005", 3},
                                           SoakCase{"both", "0.003", "0.0005", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::test
