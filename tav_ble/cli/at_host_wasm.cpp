// --at-host in the web version: jobs go to a serial service through the
// browser's WebSocket, which the page cannot open to a service yet.
#include <iostream>

#include "at_host.h"
#include "flows.h"

namespace tav::cli {

AtHostRun runAtHost(const ParseResult&, const Args& args, FlowEnv&) {
    std::cerr << "tav_ble: the page cannot reach the serial service of " << args.device.value_or("")
              << " yet; run tav_ble on a computer to use it\n";
    return AtHostRun{EXIT_FAIL};
}

}  // namespace tav::cli
