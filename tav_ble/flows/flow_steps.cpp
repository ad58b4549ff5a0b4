#include "flow_steps.h"

#include <iostream>

#include "aux/console.h"
#include "failure_report.h"
#include "flows.h"
#include "log/logging.h"

namespace tav {

bool setupLogging(const Args& args) {
    log::Settings settings;
    settings.level = log::levelFromName(args.debug.value_or("ERROR")).value_or(log::ERROR);
    settings.format = args.debug_format.value_or(std::string(log::DEFAULT_FORMAT));
    settings.filename = args.debug_filename;
    if (const auto why = log::configure(settings)) {
        std::cerr << "tav_ble: " << *why << '\n';
        return false;
    }
    return true;
}

PortFactory watchedPorts(const FlowEnv& env) {
    return [factory = env.portFactory, stop = env.interruption](const std::string& name,
                                                                int baudrate) {
        auto port = factory(name, baudrate);
        port->setInterruption(stop);
        return port;
    };
}

std::unique_ptr<BleClass> startFlow(const Args& args, FlowEnv& env) {
    if (!setupLogging(args)) {
        return nullptr;
    }
    env.logFile = args.debug_filename;
    auto ble = std::make_unique<BleClass>(watchedPorts(env), *env.clock);
    if (!ble->connect(*args.device, static_cast<int>(*args.baudrate))) {
        failWith(env, connectFailureText(*args.device, *args.baudrate, ble->connectFailure()));
        return nullptr;
    }
    return ble;
}

bool recognised(BleClass& ble, const Args& args, int level) {
    const ProbeOutcome outcome = ble.probe();
    if (outcome.recognised) {
        return true;
    }
    printLine("\t\tGeneric Ble adapter");
    if (!ble.transport().interrupted())
        log::write(level, probeFailureText(args, outcome), log::SourceLocation::current());
    return false;
}

int endInterrupted(const FlowEnv& env) {
    finallizeStatus("INTERRUPTED");
    log::critical(std::string("Interrupted by ") + signalName(env.interruption->signal()));
    return EXIT_FAIL;
}

void stepOk(std::string_view text) {
    finallizeStepStatus(text, "OK");
}

void printLine(std::string_view text) {
    std::ostream& out = consoleStream();
    out << text << '\n';
    out.flush();
}

}  // namespace tav
