// Status codes of the adapter protocol: the transport produces some, the
// vendor command layer the others.
#pragma once

#include <cstdint>
#include <string_view>

namespace tav {

enum class BleStatus : uint8_t {
    STATUS_SUCCESS = 0,              // the exchange is complete and valid
    STATUS_WRONG_LEN = 1,            // event header incomplete, or event shorter than 7 bytes
    STATUS_NOT_ASK = 2,              // defined; produced by no operation
    STATUS_UNKNOWN_EVENT = 3,        // the answer is not a Command Complete event
    STATUS_INVALID_CRC = 4,          // the answer's CRC-16 does not match (or is missing)
    STATUS_TIMEOUT = 5,              // no complete event before the deadline, or the link failed
    STATUS_NO_CMP_KEY = 6,           // Command Complete for another opcode
    STATUS_WRONG_LEN_PAYLOAD = 7,    // a parameter byte of the event did not arrive
    STATUS_DECODE_KEY = 8,           // defined; produced by no operation
    STATUS_PAYLOAD_NONE = 9,         // defined; produced by no operation
    STATUS_DECODE_CMD = 10,          // defined; produced by no operation
    STATUS_LAST_STATUS = 11,         // Command Complete status byte is not 0
    STATUS_INVALID_NUM = 12,         // Num_HCI_Command_Packets is not 1
    STATUS_LAST_STATUS_VENDOR = 13,  // vendor status inside the answer is not 0
};

std::string_view bleStatusName(BleStatus status);

}  // namespace tav
