/*
 * Lays the board record out field by field in wire order, then fits it to the requested answer
 * length.
 */
#include "core/board_record.h"

#include <algorithm>

#include "core/hci_wire.h"

namespace tav::sim {
namespace {

void append(Bytes& out, uint64_t value, size_t size) {
    const Bytes bytes = tav_int_toarr(static_cast<int64_t>(value), size);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Bytes encodeBoardRecord(const BoardRecord& record) {
    Bytes out;
    out.reserve(kFullRecordLength);
    // Order and sizes are the wire format: the fields up to lockStatus make 29 bytes, pageSize
    // ends at 39, chipCode at 41 and flags at 46.
    append(out, record.chipUuid, 8);
    append(out, record.sdkVersion, 4);
    append(out, record.bootloaderVersion, 4);
    append(out, record.seVersion, 4);
    append(out, record.timeStamp, 8);
    append(out, record.lockStatus, 1);
    append(out, record.imageBaseMin, 4);
    append(out, record.imageBaseMax, 4);
    append(out, record.pageSize, 2);
    append(out, record.familyCode, 1);
    append(out, record.chipCode, 1);
    append(out, record.crc32KeyUpdate, 4);
    append(out, record.flags, 1);
    // A length of 41 cuts off the key CRC and flags; 50 adds four zero bytes, if the cap allows.
    out.resize(std::min(record.answerLength, kMaxVendorAnswerData), 0x00);
    return out;
}

}  // namespace tav::sim
