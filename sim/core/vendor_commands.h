// The vendor commands the adapter firmware answers (HCI vendor-specific
// group 0x3F, commands 0x300 to 0x308), their argument sizes after the
// CRC-16, and the vendor statuses this firmware answers with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tav::sim {

inline constexpr uint16_t kOpcodeProbe = 0xFF00;
inline constexpr uint16_t kOpcodeBoardInfo = 0xFF01;
inline constexpr uint16_t kOpcodeFlashWrite = 0xFF02;
inline constexpr uint16_t kOpcodeSoftReset = 0xFF03;
inline constexpr uint16_t kOpcodeUpdateSe = 0xFF04;
inline constexpr uint16_t kOpcodeUpdateBootloader = 0xFF05;
inline constexpr uint16_t kOpcodeUart = 0xFF06;
inline constexpr uint16_t kOpcodeRadioTest = 0xFF07;
inline constexpr uint16_t kOpcodeUpdate = 0xFF08;

// The firmware's identity text, answered to the probe; the tool compares it
// with its own copy of the same value.
inline constexpr std::string_view kDefaultProbeText = "7A3C91E05B2D48F6A1C3E5F7092B4D6F";

// Vendor statuses. Zero is success; the others are this firmware's choice.
inline constexpr uint16_t kVendorOk = 0x0000;
inline constexpr uint16_t kVendorBadCrc = 0x0002;        // parameter CRC does not match
inline constexpr uint16_t kVendorBadLength = 0x0003;     // arguments of the wrong size
inline constexpr uint16_t kVendorBadAddress = 0x0004;    // flash write outside the flash
inline constexpr uint16_t kVendorBadParameter = 0x0005;  // a value the firmware cannot take
inline constexpr uint16_t kVendorRefused = 0x0006;       // an update trigger declined

// Bytes ahead of the arguments in every vendor command: the CRC-16.
inline constexpr size_t kVendorCrcSize = 2;
// Address (flash write, triggers) and speed arguments: 32 bits.
inline constexpr size_t kWordArgument = 4;
// mode, region, channel, power, duration (4 bytes, most significant first).
inline constexpr size_t kRadioTestArguments = 8;

struct VendorCommandDef {
    uint16_t opcode;
    std::string_view name;
    size_t minArguments;
    size_t maxArguments;
};

// The definition of a vendor opcode, or nullptr for an opcode the firmware lacks.
const VendorCommandDef* findVendorCommand(uint16_t opcode);
// The command's name, "hci_reset" for 0x0C03, "unknown" otherwise.
std::string_view commandName(uint16_t opcode);

}  // namespace tav::sim
