/*
 * Finds the speed at which an adapter answers by trying those of AUTO_BAUDRATE_ORDER in turn on
 * one port. searchBaudrate runs the trials and records how they ended. resolveAutoBaudrate sets up
 * logging first, turns that record into messages and an exit status, and on success puts the speed
 * into args.baudrate for the command that follows.
 */
#include "baud_search.h"

#include <iostream>

#include "failure_report.h"
#include "flow_steps.h"
#include "flows.h"
#include "log/logging.h"

namespace tav {
namespace {

std::string speedList(const std::vector<int>& speeds) {
    std::string list;
    for (const int speed : speeds)
        list += (list.empty() ? "" : ", ") + std::to_string(speed);
    return list;
}

}  // namespace

BaudrateSearch searchBaudrate(BleClass& ble, const std::string& device, const FlowEnv& env) {
    BaudrateSearch search;
    for (const int speed : AUTO_BAUDRATE_ORDER) {
        if (interrupted(env))
            break;
        if (!ble.connect(device, speed)) {
            // Missing from the start, or gone since: no speed will do.
            search.portFailure = ble.connectFailure();
            search.failedAt = speed;
            return search;
        }
        search.tried.push_back(speed);
        log::info("looking for the adapter at " + std::to_string(speed) + " baud");
        // A silent speed costs a single wait, since the && below skips the second probe when
        // nothing answered.
        const ProbeOutcome outcome = ble.probeBriefly(AUTO_BAUDRATE_PROBE_WAIT);
        // An answer to the probe sent at the speed before, come late, is
        // no answer at this one: a second probe tells.
        const bool confirmed =
            outcome.answered &&
            ble.probeBriefly(AUTO_BAUDRATE_PROBE_WAIT).recognised == outcome.recognised;
        // Closed before the outcome is acted on, so the port is free both for the next speed and
        // for the command that uses the one found.
        ble.disconnect();
        if (confirmed) {
            search.baudrate = speed;
            search.adapter = outcome.recognised;
            return search;
        }
    }
    // Asked again after the loop, so that an interruption during the last speed is not taken for a
    // port where nothing answered.
    search.interrupted = interrupted(env);
    return search;
}

int resolveAutoBaudrate(Args& args, FlowEnv& env) {
    if (const auto why = setupLogging(args)) {
        std::cerr << "tav_ble: " << *why << '\n';
        reporter(env).startFailure(*why);
        return EXIT_FAIL;
    }
    env.logFile = args.debug_filename;
    BleClass ble(watchedPorts(env), *env.clock);
    const BaudrateSearch search = searchBaudrate(ble, *args.device, env);
    // Tested before the missing baudrate, which an interrupted search lacks too and which would
    // otherwise be reported as no adapter.
    if (search.interrupted)
        return EXIT_FAIL;  // ended as any interrupted run is
    if (search.portFailure)
        return failWith(env,
                        connectFailureText(*args.device, search.failedAt, *search.portFailure));
    if (!search.baudrate) {
        return failWith(env, "no adapter answered on " + *args.device + " at any speed tried (" +
                                 speedList(search.tried) +
                                 " baud): check the port and the cable; a board left in a radio "
                                 "test answers again only after a reset, and one set to another "
                                 "speed with `tav_ble uart` needs that speed with -b");
    }
    // Written only on success; after any failure above, args still has no speed from this search.
    args.baudrate = *search.baudrate;
    reporter(env).baudrateFound(*search.baudrate);
    if (search.adapter) {
        log::info("adapter found at " + std::to_string(*search.baudrate) + " baud");
    } else {
        // The command runs there and reports the device as it would with -b.
        log::warning("a device answered on " + *args.device + " at " +
                     std::to_string(*search.baudrate) + " baud, but not as the maker's adapter");
    }
    return EXIT_OK;
}

}  // namespace tav
