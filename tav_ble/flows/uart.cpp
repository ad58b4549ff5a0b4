// `uart`: give the adapter a new line speed, reset it, and reopen the port at
// that speed. Nothing sets the old speed back if the reopening fails.
#include "ble.h"
#include "flow_steps.h"
#include "flows.h"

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
        if (!recognised(ble)) {
            return EXIT_FAIL;
        }
        // The speed travels as its low 32 bits, whatever integer was given.
        if (!ble.uart(static_cast<uint32_t>(new_speed))) {
            printLine("UART fail");
            return EXIT_FAIL;
        }
        ble.softReset();
        ble.disconnect();
        stepOk("Close port");
    }
    // The host side opens the port at the new speed; no command is exchanged.
    BleClass ble(env.portFactory, *env.clock);
    if (!ble.connect(*args.device, static_cast<int>(new_speed))) {
        printLine("UART fail");
        return EXIT_FAIL;
    }
    stepOk("Openning port");
    printLine("Uart ok");
    ble.disconnect();
    stepOk("Close port");
    return EXIT_OK;
}

}  // namespace tav
