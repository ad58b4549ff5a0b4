// `radiotest`: start a RAIL radio test mode through the vendor command, reset
// the adapter into its Serial API framing and, in the modem mode, print every
// received packet the adapter reports until the user interrupts.
#include <cstdio>
#include <exception>

#include "aux/bytes.h"
#include "aux/radio_tables.h"
#include "ble.h"
#include "failure_report.h"
#include "flow_steps.h"
#include "flows.h"
#include "log/logging.h"
#include "radiotest_notification.h"
#include "tav_sapi.h"

namespace tav {
namespace {

struct SerialAPIUtilities {
    static constexpr int RAIL_MODE_CARRIER = 1;
    static constexpr int RAIL_MODE_PN9_STREAM = 2;
    static constexpr int RAIL_MODE_10_STREAM = 3;
    static constexpr int RAIL_MODE_PKG_STREAM = 4;
    static constexpr int RAIL_MODE_MODEM = 5;
};

constexpr uint8_t FUNC_ID_SERIAL_API_SOFT_RESET = 8;
constexpr uint8_t FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER = 43;
constexpr uint32_t kModemPacketAddress = 0xABCD00;
constexpr double kSettlePause = 0.5;

int modeCode(const std::string& name) {
    if (name == "CARRIER")
        return SerialAPIUtilities::RAIL_MODE_CARRIER;
    if (name == "PN9")
        return SerialAPIUtilities::RAIL_MODE_PN9_STREAM;
    if (name == "B10")
        return SerialAPIUtilities::RAIL_MODE_10_STREAM;
    if (name == "MODEM")
        return SerialAPIUtilities::RAIL_MODE_MODEM;
    return SerialAPIUtilities::RAIL_MODE_PKG_STREAM;
}

// The radio test packet: the channel, then a fixed pattern (its ninth byte is
// 0x0F, not 0x66).
Bytes modemRequestPayload(uint8_t channel) {
    Bytes payload = intToBytearrayMsbLsb(kModemPacketAddress, 3);
    const Bytes packet{channel, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                       0x77,    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    const Bytes length = intToBytearrayMsbLsb(packet.size(), 2);
    payload.insert(payload.end(), length.begin(), length.end());
    payload.insert(payload.end(), packet.begin(), packet.end());
    return payload;
}

// Prints notifications until the user interrupts, a frame cannot be decoded
// or the port goes away (every read would fail at once from then on).
void receptionLoop(SerialAPICommand& link, FlowEnv& env) {
    int received = 0;
    int failed = 0;
    while (!interrupted(env) && !env.portGone) {
        const SapiResult frame = link.recvIncomingRequest();
        if (interrupted(env))
            break;
        if (frame.empty() || frame[0] != SerialAPICommand::RECV_OK)
            continue;
        const auto decoded = RailTestFuncPrintNotification(frame);
        if (!decoded)
            break;  // too short to decode: ends the loop like an interrupt
        char line[64];
        if (*decoded) {
            std::snprintf(line, sizeof line, "Radio rx ok: %d\n", ++received);
            const RailPacket packet = railPacket(frame);
            reporter(env).radioPacket(packet.channel_index, packet.rssi, packet.data, received);
        } else {
            std::snprintf(line, sizeof line, "Radio rx fail: %d\n", ++failed);
            reporter(env).radioUnknown(failed);
        }
        printLine(line);
    }
}

int runModemTest(SerialAPICommand& link, uint8_t channel, FlowEnv& env) {
    env.clock->sleepUnless(kSettlePause, env.interruption);
    const SapiResult sent =
        link.sendCommandUnSz(FUNC_ID_NVM_EXT_WRITE_LONG_BUFFER, modemRequestPayload(channel));
    if (sent.empty() || sent[0] != SerialAPICommand::RECV_OK) {
        log::critical("Failed to send string over radio");
        return EXIT_FAIL;
    }
    receptionLoop(link, env);
    if (env.portGone)
        return EXIT_FAIL;  // nothing left to reset
    // The interruption that ended the loop is absorbed: the adapter still
    // gets its reset, and a second Ctrl-C cuts that exchange short.
    if (env.interruption)
        env.interruption->clear();
    link.sendCommandUnSz(FUNC_ID_SERIAL_API_SOFT_RESET, {});
    env.clock->sleep(kSettlePause);
    return EXIT_OK;
}

std::unique_ptr<SerialAPICommand> openSerialApiLink(const Args& args, FlowEnv& env) {
    try {
        auto port = watchedPorts(env)(*args.device, static_cast<int>(*args.baudrate));
        port->setRaiseException(false);
        auto link = std::make_unique<SerialAPICommand>(std::move(port), *env.clock);
        if (!link->port().Open())
            return nullptr;
        return link;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

Bytes intToBytearrayMsbLsb(uint64_t data, size_t size) {
    return tav_int_toarr(static_cast<int64_t>(data), size, /*bInv=*/true);
}

int radiotestFunc(const Args& args, FlowEnv& env) {
    const auto adapter = startFlow(args, env);
    if (!adapter) {
        return EXIT_FAIL;
    }
    BleClass& ble = *adapter;
    stepOk("Openning port");
    if (!recognised(ble, args, env, log::ERROR)) {
        return EXIT_FAIL;
    }
    const int mode = modeCode(*args.mode);
    const int profile = radioCode(FREQ_TABLE_U7_EXT, *args.freq).value_or(FREQ_ADV_2P4GHZ);
    const auto channel = static_cast<uint8_t>(*args.channel);
    const auto duration = static_cast<uint32_t>(*args.timeout);
    if (!ble.radiotest(static_cast<uint8_t>(mode), static_cast<uint8_t>(profile), channel,
                       static_cast<uint8_t>(*args.power), duration)) {
        return failWith(env, "the adapter did not accept the radio test (mode " + *args.mode +
                                 ", profile " + *args.freq + ", channel " +
                                 std::to_string(*args.channel) + ", power " +
                                 std::to_string(*args.power) + ")");
    }
    ble.softReset();
    if (!ble.disconnect()) {
        return EXIT_FAIL;
    }
    stepOk("Close port");

    auto link = openSerialApiLink(args, env);
    if (!link) {
        log::critical("Unable to connect to device");
        return EXIT_FAIL;
    }
    stepOk("Openning port");
    int status = EXIT_OK;
    if (mode == SerialAPIUtilities::RAIL_MODE_MODEM) {
        status = runModemTest(*link, channel, env);
    } else {
        // Ctrl-C ends the hold early; the port still closes normally.
        env.clock->sleepUnless(static_cast<double>(*args.timeout) / 1000.0 + kSettlePause,
                               env.interruption);
        if (env.interruption)
            env.interruption->clear();
    }
    if (status != EXIT_OK) {
        return status;
    }
    link->port().Close();
    stepOk("Close port");
    return EXIT_OK;
}

}  // namespace tav
