/*
 * One constant table holds the opcode, name and argument size limits of each vendor command. Both
 * lookups search it in order, and commandName adds the standard reset, which has no entry there.
 */
#include "core/vendor_commands.h"

#include <array>

#include "core/hci_wire.h"

namespace tav::sim {
namespace {

// A flash write carries its address and then up to what fits in one packet.
constexpr size_t kMaxFlashWriteArguments = kMaxParameterLength - kVendorCrcSize;

// The two numbers are the smallest and largest argument sizes, without the CRC. A flash write
// takes 4 to 253 bytes, so its address leaves up to 249 for data.
constexpr std::array<VendorCommandDef, 9> kVendorCommands = {{
    {kOpcodeProbe, "probe", 0, 0},
    {kOpcodeBoardInfo, "board_info", 0, 0},
    {kOpcodeFlashWrite, "flash_write", kWordArgument, kMaxFlashWriteArguments},
    {kOpcodeSoftReset, "soft_reset", 0, 0},
    {kOpcodeUpdateSe, "update_se", kWordArgument, kWordArgument},
    {kOpcodeUpdateBootloader, "update_bootloader", kWordArgument, kWordArgument},
    {kOpcodeUart, "uart", kWordArgument, kWordArgument},
    {kOpcodeRadioTest, "radio_test", kRadioTestArguments, kRadioTestArguments},
    {kOpcodeUpdate, "update", kWordArgument, kWordArgument},
}};

}  // namespace

const VendorCommandDef* findVendorCommand(uint16_t opcode) {
    for (const VendorCommandDef& def : kVendorCommands) {
        if (def.opcode == opcode) {
            // Points into the static table, so it stays valid for the whole run and the caller
            // must not free it.
            return &def;
        }
    }
    return nullptr;
}

std::string_view commandName(uint16_t opcode) {
    if (const VendorCommandDef* def = findVendorCommand(opcode)) {
        return def->name;
    }
    return opcode == kHciResetOpcode ? "hci_reset" : "unknown";
}

}  // namespace tav::sim
