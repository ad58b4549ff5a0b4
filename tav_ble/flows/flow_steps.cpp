#include "flow_steps.h"

#include "aux/console.h"
#include "log/logging.h"

namespace tav {

bool setupLogging(const Args& args) {
    log::Settings settings;
    settings.level = log::levelFromName(args.debug.value_or("ERROR")).value_or(log::ERROR);
    settings.format = args.debug_format.value_or(std::string(log::DEFAULT_FORMAT));
    settings.filename = args.debug_filename;
    return !log::configure(settings).has_value();
}

std::unique_ptr<BleClass> startFlow(const Args& args, FlowEnv& env) {
    if (!setupLogging(args)) {
        return nullptr;
    }
    auto ble = std::make_unique<BleClass>(env.portFactory, *env.clock);
    if (!ble->connect(*args.device, static_cast<int>(*args.baudrate))) {
        return nullptr;
    }
    return ble;
}

bool recognised(BleClass& ble) {
    if (ble.test()) {
        return true;
    }
    printLine("\t\tGeneric Ble adapter");
    return false;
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
