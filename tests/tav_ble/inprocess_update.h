// Runs `tav_ble update` in-process against a simulated adapter on a virtual
// clock, recording every exchange, for the fault matrix and the soak.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "console_fixture.h"
#include "core/adapter_simulator.h"
#include "core/simulator_backend.h"
#include "exchange_recorder.h"
#include "temp_dir.h"
#include "virtual_clock.h"

namespace tav::test {

struct UpdateOutcome {
    int status = -1;
    std::string console;
    double seconds = 0;  // virtual time the run took
    std::vector<RecordedExchange> exchanges;
};

// The documented waits bound every run: the soft reset and the trigger may
// fail without ending it, a probe may be under way when the 30-second update
// wait runs out, and one more failed exchange ends it. A failed exchange
// lasts its answer timeout plus at most one read of the driver's timeout.
inline constexpr double kDriverRead = Port::DRIVER_READ_TIMEOUT;
inline constexpr double kFailedExchange =
    HciProtocolInterface::TIMEOUT_RESPONSE_DEFAULT + kDriverRead;
inline constexpr double kUpdateWait = 30.0;
inline constexpr double kProbePause = 0.1;
inline constexpr double kLongestUpdateRun =
    (BleClass::SOFT_RESET_TIMEOUT + kDriverRead) + kFailedExchange /* trigger */ + kUpdateWait +
    kProbePause + kFailedExchange /* probe under way */ + kFailedExchange /* the last one */;

class InProcessUpdate : public ConsoleCapture {
  protected:
    UpdateOutcome runUpdate(sim::AdapterSimulator& adapter, const std::string& file) {
        resetConsole();
        console.str("");
        logged.str("");
        UpdateOutcome outcome;
        FlowEnv env;
        env.clock = &clock;
        env.portFactory = [&](const std::string& name, int baudrate) {
            return std::make_unique<Port>(
                std::make_unique<RecordingBackend>(
                    std::make_unique<sim::SimulatorBackend>(adapter, clock), clock,
                    outcome.exchanges),
                name, baudrate, true);
        };
        const double start = clock.now();
        outcome.status =
            cli::Main({"update", file, "-d", "sim", "-dbgf", "%(levelname)s %(message)s"}, env);
        outcome.seconds = clock.now() - start;
        outcome.console = console.str();
        return outcome;
    }

    VirtualClock clock;
    TempDir files;
};

// Opcodes of the commands the adapter carried out in one session.
inline std::vector<uint16_t> sessionOpcodes(const sim::AdapterSimulator& adapter, size_t session) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < adapter.commands().size(); ++i) {
        if (adapter.sessionOf(i) == session)
            out.push_back(adapter.commands()[i].opcode);
    }
    return out;
}

}  // namespace tav::test
