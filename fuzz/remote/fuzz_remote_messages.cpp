// Everything a remote serial-port service sends that the client reads: port
// messages (responses and input) and the host information answer with its
// port entries.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "remote/remote_messages.h"
#include "serialport/port_naming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tav::ServiceMessage message = tav::parseServiceMessage(text);
        if (message.input && message.inputError)
            __builtin_trap();  // a bad input part must not hand out bytes
        if (message.response) {
            try {
                (void)tav::responseDone(*message.response);
            } catch (const tav::RemoteProtocolError&) {
            }
        }
    } catch (const tav::RemoteProtocolError&) {
    }
    if (const auto info = tav::parseHostInfoAnswer(text); info && info->is_array()) {
        for (const tav::PortEntry& entry : *info) {
            (void)tav::entryName(entry);
            (void)tav::entryVidPid(entry);
            (void)tav::entryUuidKey(entry);
        }
    }
    return 0;
}
