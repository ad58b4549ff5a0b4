/*
 * Holds the shared opening, probing, printing and ending of the flows. startFlow sets up the log
 * first, because later failures are reported through it, then builds the adapter on ports that
 * watch the interruption and record a lost device in env. That env is the shared state: the
 * endings read the signal and the port's words from it, and console outcomes also go to its
 * reporter.
 */
#include "flow_steps.h"

#include <iostream>

#include "aux/console.h"
#include "failure_report.h"
#include "flows.h"
#include "log/logging.h"

namespace tav {

std::optional<std::string> setupLogging(const Args& args) {
    log::Settings settings;
    // Both a missing level and a name that levelFromName does not know end up as ERROR.
    settings.level = log::levelFromName(args.debug.value_or("ERROR")).value_or(log::ERROR);
    settings.format = args.debug_format.value_or(std::string(log::DEFAULT_FORMAT));
    settings.filename = args.debug_filename;
    return log::configure(settings);
}

PortFactory watchedPorts(FlowEnv& env) {
    // The factory is copied but env is held by reference, so env must outlive the returned factory
    // and the ports made from it.
    return [factory = env.portFactory, &env](const std::string& name, int baudrate) {
        auto port = factory(name, baudrate);
        port->setInterruption(env.interruption);
        port->onDeviceGone([&env](const std::string& why) { env.portGone = why; });
        return port;
    };
}

std::unique_ptr<BleClass> startFlow(const Args& args, FlowEnv& env) {
    if (const auto why = setupLogging(args)) {
        // Standard error is used directly because the log is what failed; the reporter gets the
        // same reason.
        std::cerr << "tav_ble: " << *why << '\n';
        reporter(env).startFailure(*why);
        return nullptr;
    }
    // Set only once the log is configured, so a file that could not be used is never named here.
    env.logFile = args.debug_filename;
    auto ble = std::make_unique<BleClass>(watchedPorts(env), *env.clock);
    RunReporter& report = reporter(env);
    ble->setTransferObserver(
        [&report](uint64_t done, uint64_t total) { report.transfer(done, total); });
    ble->setImageObserver([&report](ByteView file) { report.image(file); });
    if (!ble->connect(*args.device, static_cast<int>(*args.baudrate))) {
        failWith(env, connectFailureText(*args.device, *args.baudrate, ble->connectFailure()));
        return nullptr;
    }
    return ble;
}

bool recognised(BleClass& ble, const Args& args, const FlowEnv& env, int level) {
    const ProbeOutcome outcome = ble.probe();
    if (outcome.recognised) {
        return true;
    }
    printOutcome(env, "\t\tGeneric Ble adapter");
    // After an interruption a silent adapter proves nothing, so the reason is not logged; the
    // outcome line above is still printed.
    if (!ble.transport().interrupted())
        log::write(level, probeFailureText(args, outcome), log::SourceLocation::current());
    return false;
}

int endInterrupted(const FlowEnv& env) {
    finallizeStatus("INTERRUPTED");
    // Call this only when the interruption is raised: the pointer is not tested, though env allows
    // it to be null.
    const int signo = env.interruption->signal();
    log::critical(std::string("Interrupted by ") + signalName(signo) + signalCause(signo));
    return EXIT_FAIL;
}

int endPortGone(const Args& args, const FlowEnv& env) {
    // Needs env.portGone to be set, which the callback from watchedPorts does when the device goes
    // away.
    return failWith(env, portGoneText(*args.device, *env.portGone));
}

void stepOk(std::string_view text) {
    finallizeStepStatus(text, "OK");
}

void printOutcome(const FlowEnv& env, std::string_view line) {
    printLine(line);
    // Leading tabs are for the console only: "\t\tUART fail" is reported from index 2 as "UART
    // fail", and a line of nothing but tabs as empty text.
    const size_t start = line.find_first_not_of('\t');
    reporter(env).outcome(line.substr(start == std::string_view::npos ? line.size() : start));
}

void printLine(std::string_view text) {
    if (!global_cli_on)
        return;
    std::ostream& out = consoleStream();
    out << text << '\n';
    out.flush();
}

}  // namespace tav
