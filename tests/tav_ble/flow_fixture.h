// Runs the tool's flows in-process against the simulated adapter on a
// virtual clock: the 30-second update wait and every answer timeout cost
// microseconds, and console and log are captured.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "console_fixture.h"
#include "console_lines.h"
#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "temp_dir.h"
#include "virtual_clock.h"

namespace tav::test {

class FlowTest : public ConsoleCapture {
  protected:
    void SetUp() override {
        ConsoleCapture::SetUp();
        logged.str("");
    }

    // Builds the adapter from `config` and runs the command line against it.
    int run(std::vector<std::string> args) {
        if (!adapter)
            adapter = std::make_unique<sim::AdapterSimulator>(config);
        FlowEnv env;
        env.clock = &clock;
        env.portFactory = [this](const std::string& name, int baudrate) {
            portNames.push_back(name);
            portSpeeds.push_back(baudrate);
            return std::make_unique<Port>(std::make_unique<sim::SimulatorBackend>(*adapter, clock),
                                          name, baudrate, true);
        };
        env.interrupted = &interrupted;
        // Logged failures must reach the captured log whatever -dbg says.
        args.push_back("-dbgf");
        args.push_back("%(levelname)s %(message)s");
        return cli::Main(args, env);
    }

    // A file of this test's own: tests run in parallel processes.
    std::string writeFile(const std::string& name, const Bytes& data) {
        return files.write(name, std::string(data.begin(), data.end()));
    }

    // Opcodes of the commands the adapter received, in order.
    std::vector<uint16_t> opcodes() const {
        std::vector<uint16_t> out;
        for (const auto& c : adapter->commands())
            out.push_back(c.opcode);
        return out;
    }

    sim::SimConfig config;
    std::unique_ptr<sim::AdapterSimulator> adapter;
    VirtualClock clock;
    std::atomic<bool> interrupted{false};
    std::vector<std::string> portNames;
    std::vector<int> portSpeeds;
    TempDir files;
};

}  // namespace tav::test
