/*
 * Maps each status code to its own enumerator name, with one fixed fallback for other values. The
 * views returned point at string literals, so they stay valid for the whole run.
 */
#include "status.h"

namespace tav {

std::string_view bleStatusName(BleStatus status) {
    // There is no default label, so a compiler that checks enum switches can report a new status
    // that has no case here.
    switch (status) {
        case BleStatus::STATUS_SUCCESS:
            return "STATUS_SUCCESS";
        case BleStatus::STATUS_WRONG_LEN:
            return "STATUS_WRONG_LEN";
        case BleStatus::STATUS_NOT_ASK:
            return "STATUS_NOT_ASK";
        case BleStatus::STATUS_UNKNOWN_EVENT:
            return "STATUS_UNKNOWN_EVENT";
        case BleStatus::STATUS_INVALID_CRC:
            return "STATUS_INVALID_CRC";
        case BleStatus::STATUS_TIMEOUT:
            return "STATUS_TIMEOUT";
        case BleStatus::STATUS_NO_CMP_KEY:
            return "STATUS_NO_CMP_KEY";
        case BleStatus::STATUS_WRONG_LEN_PAYLOAD:
            return "STATUS_WRONG_LEN_PAYLOAD";
        case BleStatus::STATUS_DECODE_KEY:
            return "STATUS_DECODE_KEY";
        case BleStatus::STATUS_PAYLOAD_NONE:
            return "STATUS_PAYLOAD_NONE";
        case BleStatus::STATUS_DECODE_CMD:
            return "STATUS_DECODE_CMD";
        case BleStatus::STATUS_LAST_STATUS:
            return "STATUS_LAST_STATUS";
        case BleStatus::STATUS_INVALID_NUM:
            return "STATUS_INVALID_NUM";
        case BleStatus::STATUS_LAST_STATUS_VENDOR:
            return "STATUS_LAST_STATUS_VENDOR";
    }
    // Reached by a value outside the enumerators, such as 200 cast from a raw byte, which the
    // uint8_t base permits.
    return "STATUS_UNKNOWN";
}

}  // namespace tav
