// Runs the tool's flows in-process against the simulated adapter on a
// virtual clock: the 30-second update wait and every answer timeout cost
// microseconds, and console and log are captured.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aux/interruption.h"
#include "commands.h"
#include "console_fixture.h"
#include "console_lines.h"
#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "temp_dir.h"
#include "virtual_clock.h"

namespace tav::test {

// Passes everything through and raises the interruption right after the
// n-th write, as a Ctrl-C landing during that exchange would.
class InterruptingBackend final : public PortBackend {
  public:
    InterruptingBackend(std::unique_ptr<PortBackend> inner, Interruption& stop, size_t writes,
                        size_t& written)
        : inner_(std::move(inner)), stop_(stop), left_(writes), written_(written) {}
    bool open(const LineSettings& settings, bool force) override {
        return inner_->open(settings, force);
    }
    bool connected() const override { return inner_->connected(); }
    bool write(ByteView bytes) override {
        const bool done = inner_->write(bytes);
        ++written_;
        if (left_ > 0 && --left_ == 0)
            stop_.raise(SIGINT);
        return done;
    }
    Bytes read(size_t n) override { return inner_->read(n); }
    size_t inWaiting() override { return inner_->inWaiting(); }
    bool close() override { return inner_->close(); }
    void apply(const LineSettings& settings) override { inner_->apply(settings); }

  private:
    std::unique_ptr<PortBackend> inner_;
    Interruption& stop_;
    size_t left_;
    size_t& written_;
};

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
            std::unique_ptr<PortBackend> backend =
                std::make_unique<sim::SimulatorBackend>(*adapter, clock);
            if (interruptAfterWrites)
                backend = std::make_unique<InterruptingBackend>(
                    std::move(backend), interruption, *interruptAfterWrites, writesReachingTheLine);
            return std::make_unique<Port>(std::move(backend), name, baudrate, true);
        };
        env.interruption = &interruption;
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
    // What SIGINT would raise; raised by a test (or after interruptAfterWrites).
    Interruption interruption;
    // Raise the interruption once the tool has written this many times.
    std::optional<size_t> interruptAfterWrites;
    size_t writesReachingTheLine = 0;  // counted only with interruptAfterWrites
    std::vector<std::string> portNames;
    std::vector<int> portSpeeds;
    TempDir files;
};

}  // namespace tav::test
