// `info`: recognise the adapter, read its board record and print it in two
// sections (firmware, hardware). Changes nothing on the adapter.
#include <cstdio>

#include "ble.h"
#include "flow_steps.h"
#include "flows.h"
#include "log/logging.h"
#include "version_text.h"

namespace tav {
namespace {

// Lower-case and padded to eight digits, unlike the upper-case versionHex: 0x78000 prints as
// "00078000".
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The build time, the three versions, the chip UUID and the lock status are read without a test,
// so the record must hold them. The fields tested first may be absent, and their lines are then
// left out instead of showing a made-up value.
void printBoardInfo(const BoardInfo& info) {
    printLine("\t\tBUILD DATETIME: \t" + buildTimeText(*info.time_stamp));
    printLine("\t\tAPP VERSION: \t\t" + func_update_version_int_to_str(*info.sdk_version));
    printLine("\t\tBOOTLOADER VERSION: \t" +
              func_update_version_int_to_str(*info.bootloader_version));
    printLine("\t\tSE VERSION:       \t" + func_update_version_int_to_str(*info.se_version));
    if (info.image_base_min)
        printLine("\t\tIMAGE MIN:       \t" + hex8(*info.image_base_min));
    if (info.image_base_max)
        printLine("\t\tIMAGE MAX:       \t" + hex8(*info.image_base_max));
    if (info.page_size)
        printLine("\t\tPAGE SIZE:       \t" + hex8(*info.page_size));
    if (info.crc32_key_update)
        printLine("\t\tCRC32 KEY UPDATE:\t" + hex8(*info.crc32_key_update));
    if (info.b_user_data_valid)
        printLine("\t\tUSER DATA:\t\tVALID");
    if (info.b_user_data_pin_valid)
        printLine("\t\tUSER DATA PIN:\tVALID");

    printLine("\n\tHARDWARE:");
    // Sixteen hex digits and the terminator take 17 of the 32 bytes.
    char uuid[32];
    std::snprintf(uuid, sizeof uuid, "%016llx", static_cast<unsigned long long>(*info.chip_uuid));
    printLine(std::string("\t\tCHIP UUID: \t") + uuid);
    // A lock code without a text still gets a line, so the reader can tell an unknown state from a
    // field that was not sent.
    if (const auto lock = LockClass::text(*info.lock_status)) {
        printLine("\t\tLOCK: \t\t" + std::string(*lock));
    } else {
        printLine("\t\tLOCK:UNKNOWN");
    }
    if (info.family_name)
        printLine("\t\tFAMILY: \t" + *info.family_name);
    if (info.chip_name)
        printLine("\t\tCHIP: \t\t" + *info.chip_name);
}

}  // namespace

// Opens the port, prints the firmware heading, then probes and reads the record. Only a failed
// start gives a failure status; after that the flow runs on to the close, whatever the probe or
// the read gave.
int infoFunc(const Args& args, FlowEnv& env) {
    const auto adapter = startFlow(args, env);
    if (!adapter) {
        return EXIT_FAIL;
    }
    BleClass& ble = *adapter;
    stepOk("Openning port");
    printLine("\n\tFIRMWARE:");
    // Nothing here fails the command: a generic adapter or an unreadable
    // record is reported, and the status stays 0.
    if (recognised(ble, args, env, log::WARNING)) {
        if (const auto info = ble.getBoardInfo()) {
            // The reporter gets the whole record, including fields that the console leaves out.
            reporter(env).board("info", *info);
            printBoardInfo(*info);
        } else {
            log::warning("the adapter on " + *args.device +
                         " did not send its board information: try again; if it persists, "
                         "reset the adapter");
        }
    }
    // Reached on both the recognised and the generic path, so the port is closed either way; the
    // result is not tested, in keeping with the status staying 0.
    ble.disconnect();
    stepOk("Close port");
    return EXIT_OK;
}

}  // namespace tav
