// `uart`: give the adapter a new line speed, reset it, and reopen the port at
// that speed. Nothing sets the old speed back if the reopening fails.
#include "ble.h"
#include "failure_report.h"
#include "flow_steps.h"
#include "flows.h"
#include "log/logging.h"

namespace tav {

int uartFunc(const Args& args, FlowEnv& env) {
    const long long new_speed = *args.new_;
    {
        const auto adapter = startFlow(args, env);
        if (!adapter) {
            return EXIT_FAIL;
        }
        BleClass& ble = *adapter;
        stepOk("Openning port");
        if (!recognised(ble, args, env, log::ERROR)) {
            return EXIT_FAIL;
        }
        // The speed travels as its low 32 bits, whatever integer was given.
        if (!ble.uart(static_cast<uint32_t>(new_speed))) {
            printOutcome(env, "UART fail");
            return failWith(env, "the adapter did not accept the speed " +
                                     std::to_string(new_speed) + ": it keeps " +
                                     std::to_string(*args.baudrate) +
                                     " baud; give a speed it supports");
        }
        ble.softReset();
        ble.disconnect();
        stepOk("Close port");
    }
    // The host side opens the port at the new speed; no command is exchanged.
    BleClass ble(env.portFactory, *env.clock);
    if (!ble.connect(*args.device, static_cast<int>(new_speed))) {
        printOutcome(env, "UART fail");
        return failWith(env, "the adapter now uses " + std::to_string(new_speed) + " baud, but " +
                                 connectFailureText(*args.device, new_speed, ble.connectFailure()) +
                                 "; reach it with -b " + std::to_string(new_speed));
    }
    stepOk("Openning port");
    printLine("Uart ok");
    ble.disconnect();
    stepOk("Close port");
    return EXIT_OK;
}

}  // namespace tav
