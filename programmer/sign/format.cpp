/*
 * Turns image type codes and object format bits into display text by searching the tables in
 * format.h.
 */
#include "sign/format.h"

namespace tav {

std::string TAVProgSignFormat::pktavTypeName(int type) {
    for (const PktavCodeName& entry : PKTAV_TYPE_NAMES) {
        if (entry.code == type) {
            return std::string(entry.name);
        }
    }
    return std::string(PKTAV_UNKNOWN_NAME);
}

std::string TAVProgSignFormat::pktavObjFormatName(int obj) {
    std::string text;
    for (const PktavCodeName& bit : PKTAV_OBJ_FORMAT_NAMES) {
        // Bits without a table entry are dropped: 6 gives "AES|LZ4", 9 gives "BIN" and 8 gives
        // "N/A".
        if ((obj & bit.code) != 0) {
            if (!text.empty()) {
                text += '|';
            }
            text += bit.name;
        }
    }
    return text.empty() ? std::string(PKTAV_OBJ_FORMAT_NONE_NAME) : text;
}

}  // namespace tav
