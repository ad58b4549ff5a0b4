// A seeded soak of the update transfer over a damaged line: noise bytes,
// dropped, flipped and duplicated bytes in the adapter's answers and in the
// tool's commands, 200 transfers in-process on a virtual clock. Whatever the
// damage, every run ends within the documented waits, and it ends with
// UPDATE only when the adapter's flash holds exactly the image and the
// version grew. The summary says how many faults each layer caught.
//
// TAV_SOAK_SEEDS="7,12" runs those seeds instead of the fixed list;
// TAV_SOAK_TRANSFERS sets the transfers per seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "aux/checksums.h"
#include "console_lines.h"
#include "core/vendor_commands.h"
#include "flows.h"
#include "inprocess_update.h"

namespace tav::test {
namespace {

constexpr size_t kImageSize = 4096;
constexpr uint32_t kImageStart = 0x7C000 - 0x2000;
constexpr std::array<uint64_t, 8> kSeeds = {1, 2, 3, 5, 8, 13, 21, 34};
constexpr size_t kTransfersPerSeed = 25;

// The trigger's place among the exchanges: probe, soft reset, board
// information, then the flash writes.
constexpr size_t kTrigger = 3 + kImageSize / 32;

// Chances per byte, answers and commands, and the command from which the
// line is damaged. A 4 KiB update puts about 1,600 answer bytes and 5,500
// command bytes on the line; the mix gives clean runs, runs with a fault or
// two, runs that cannot get through, and runs damaged only from the trigger
// on, which meet the update wait with a line that keeps failing.
struct Rates {
    double answers;
    double commands;
    size_t from = 0;
};
constexpr std::array<Rates, 11> kRates = {{
    {0, 0},
    {0.0003, 0},
    {0, 0.0001},
    {0.001, 0.0001},
    {0.003, 0},
    {0, 0.001},
    {0.01, 0.001},
    {0.0001, 0.00003},
    {0.03, 0, kTrigger},
    {0.01, 0.01, kTrigger},
    {0.1, 0, kTrigger},
}};

std::vector<uint64_t> parseList(const char* text) {
    std::vector<uint64_t> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty())
            out.push_back(std::stoull(item, nullptr, 0));
    }
    return out;
}

std::vector<uint64_t> seeds() {
    const char* text = std::getenv("TAV_SOAK_SEEDS");
    return text ? parseList(text) : std::vector<uint64_t>(kSeeds.begin(), kSeeds.end());
}

size_t transfersPerSeed() {
    const char* text = std::getenv("TAV_SOAK_TRANSFERS");
    return text ? std::stoul(text) : kTransfersPerSeed;
}

// An image of its own for each transfer, so an old image cannot pass.
Bytes imageFor(uint64_t seed) {
    Bytes data(kImageSize);
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint8_t& byte : data) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<uint8_t>(state >> 56);
    }
    return data;
}

// How the run ended, in the flow's own words.
std::string flowOutcome(const UpdateOutcome& run) {
    const std::string& out = run.console;
    if (run.status == EXIT_OK)
        return "UPDATE";
    if (out.find("Generic Ble adapter") != std::string::npos)
        return "not the adapter (probe)";
    if (out.ends_with(stepLine("", "TIMEOUT")))
        return "TIMEOUT";
    if (out.ends_with(stepLine("", "NOT UPDATE")))
        return "NOT UPDATE";
    if (out.find(stepLine("Openning file")) != std::string::npos &&
        out.find(stepLine("Writing data")) == std::string::npos)
        return "transfer aborted";
    return "board information unreadable";
}

// Commands the adapter heard with a CRC that does not match their
// parameters: damage its own check caught (it answers them with a failure).
size_t refusedCommands(const sim::AdapterSimulator& adapter) {
    size_t refused = 0;
    for (const sim::ReceivedCommand& command : adapter.commands()) {
        const Bytes& p = command.parameters;
        if (p.size() < 2) {
            refused += 1;
            continue;
        }
        const uint16_t sent = static_cast<uint16_t>(p[0] | p[1] << 8);
        if (sent != calcSigmaCRC16(CRC16_START, p, 2, p.size() - 2))
            refused += 1;
    }
    return refused;
}

struct Tally {
    size_t transfers = 0;
    std::array<size_t, sim::kDamageKinds> answerDamage{};
    std::array<size_t, sim::kDamageKinds> commandDamage{};
    std::array<size_t, kVerdicts> exchanges{};
    size_t adapterCrc = 0;         // damaged commands the adapter's CRC check refused
    size_t adapterIncomplete = 0;  // damaged commands its receiver never completed
    std::map<std::string, size_t> outcomes;
    double longestRun = 0;

    std::string text() const {
        std::ostringstream out;
        out << transfers << " transfers\n  damage injected, answers:";
        for (size_t k = 0; k < sim::kDamageKinds; ++k)
            out << ' ' << sim::damageName(static_cast<sim::Damage>(k)) << ' ' << answerDamage[k];
        out << "\n  damage injected, commands:";
        for (size_t k = 0; k < sim::kDamageKinds; ++k)
            out << ' ' << sim::damageName(static_cast<sim::Damage>(k)) << ' ' << commandDamage[k];
        out << "\n  adapter: CRC refused " << adapterCrc << ", incomplete commands "
            << adapterIncomplete << "\n  tool, exchanges:";
        for (size_t v = 0; v < kVerdicts; ++v)
            out << ' ' << verdictName(static_cast<Verdict>(v)) << ' ' << exchanges[v] << ';';
        out << "\n  tool, runs:";
        for (const auto& [name, count] : outcomes)
            out << ' ' << name << ' ' << count << ';';
        out << "\n  longest run " << longestRun << " s of virtual time (bound " << kLongestUpdateRun
            << " s)\n";
        return out.str();
    }
};

using UpdateSoak = InProcessUpdate;

TEST_F(UpdateSoak, DamagedLineNeverGivesAFalseUpdate) {
    Tally tally;
    for (const uint64_t seed : seeds()) {
        for (size_t k = 0; k < transfersPerSeed(); ++k) {
            const uint64_t runSeed = seed * 1000 + k;
            SCOPED_TRACE("TAV_SOAK_SEEDS=" + std::to_string(seed) + " transfer " +
                         std::to_string(k) + " (line seed " + std::to_string(runSeed) + ")");
            const Bytes data = imageFor(runSeed);
            const std::string file = files.write("soak.bin", std::string(data.begin(), data.end()));
            sim::SimConfig config;
            const Rates rates = kRates[k % kRates.size()];
            config.lineDamage = sim::LineDamage{rates.answers, rates.commands, runSeed, rates.from};
            sim::AdapterSimulator adapter(config);

            const UpdateOutcome run = runUpdate(adapter, file);
            ASSERT_TRUE(run.status == EXIT_OK || run.status == EXIT_FAIL) << run.status;
            EXPECT_LE(run.seconds, kLongestUpdateRun);
            const bool updated = run.console.find(stepLine("UPDATE")) != std::string::npos;
            EXPECT_EQ(updated, run.status == EXIT_OK) << run.console;
            if (run.status == EXIT_OK) {
                EXPECT_EQ(adapter.flash().storedBytes(), kImageSize);
                EXPECT_EQ(adapter.flash().read(kImageStart, kImageSize), data);
                EXPECT_GT(adapter.board().sdkVersion, config.board.sdkVersion);
            }

            tally.transfers += 1;
            tally.outcomes[flowOutcome(run)] += 1;
            tally.longestRun = std::max(tally.longestRun, run.seconds);
            for (size_t kind = 0; kind < sim::kDamageKinds; ++kind) {
                tally.answerDamage[kind] += adapter.answerDamage().counts[kind];
                tally.commandDamage[kind] += adapter.commandDamage().counts[kind];
            }
            tally.adapterCrc += refusedCommands(adapter);
            // Given up when the next byte came late, or still waiting at the end.
            tally.adapterIncomplete +=
                adapter.receiver().resets() +
                (adapter.receiver().state() != sim::CommandReceiver::State::Hunting ? 1 : 0);
            bool flashWriteFailed = false;
            for (const RecordedExchange& exchange : run.exchanges) {
                const Replayed replayed = replay(exchange);
                // The replay read exactly what the run read: its verdict is the run's.
                ASSERT_TRUE(replayed.allReadsUsed);
                tally.exchanges[static_cast<size_t>(replayed.verdict)] += 1;
                if (exchange.opcode == BleClass::OPCODE_VENDOR_FLASH &&
                    replayed.verdict != Verdict::Accepted)
                    flashWriteFailed = true;
            }
            // The flow stops at the first flash write that fails, and only there.
            EXPECT_EQ(flashWriteFailed, flowOutcome(run) == "transfer aborted") << run.console;
        }
    }
    const std::string summary = tally.text();
    std::cout << "[soak] " << summary;
    RecordProperty("soak_summary", summary);
    // A soak that never got an update through, or never met a fault, would
    // prove nothing; the fixed seeds give both.
    if (!std::getenv("TAV_SOAK_SEEDS")) {
        EXPECT_GE(tally.transfers, 200u);
        EXPECT_GT(tally.outcomes["UPDATE"], 0u);
        EXPECT_GT(tally.transfers, tally.outcomes["UPDATE"]);
    }
}

}  // namespace
}  // namespace tav::test
