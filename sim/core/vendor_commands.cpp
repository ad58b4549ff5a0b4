#include "core/vendor_commands.h"

#include <array>

#include "core/hci_wire.h"

namespace tav::sim {
namespace {

// A flash write carries its address and then up to what fits in one packet.
constexpr size_t kMaxFlashWriteArguments = kMaxParameterLength - kVendorCrcSize;

constexpr std::array<VendorCommandSpec, 9> kVendorCommands = {{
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

const VendorCommandSpec* findVendorCommand(uint16_t opcode) {
    for (const VendorCommandSpec& spec : kVendorCommands) {
        if (spec.opcode == opcode) {
            return &spec;
        }
    }
    return nullptr;
}

std::string_view commandName(uint16_t opcode) {
    if (const VendorCommandSpec* spec = findVendorCommand(opcode)) {
        return spec->name;
    }
    return opcode == kHciResetOpcode ? "hci_reset" : "unknown";
}

}  // namespace tav::sim
