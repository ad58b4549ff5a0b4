// The board record the adapter answers to the board-information command.
// Older firmware answers shorter records (29, 39 or 41 bytes); the answer
// length is free so that tests can also send short and over-long records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aux/bytes.h"

namespace tav::sim {

// Lengths at which the record gains a tail: the base fields, the flash
// window, the family and chip codes, the key CRC and flags.
inline constexpr size_t kBaseRecordLength = 29;
inline constexpr size_t kWindowRecordLength = 39;
inline constexpr size_t kChipRecordLength = 41;
inline constexpr size_t kFullRecordLength = 46;

struct BoardRecord {
    uint64_t chipUuid = 0x0011223344556677;
    uint32_t sdkVersion = 0x02030003;
    uint32_t bootloaderVersion = 0x02030003;
    uint32_t seVersion = 0x00010002;
    uint64_t timeStamp = 1700000000;  // 2023-11-14 22:13:20 UTC
    uint8_t lockStatus = 0;
    uint32_t imageBaseMin = 0x40000;
    uint32_t imageBaseMax = 0x7C000;
    uint16_t pageSize = 0x2000;
    uint8_t familyCode = 1;  // EFR32MG21
    uint8_t chipCode = 4;    // EFR32MG21A020F1024IM32
    uint32_t crc32KeyUpdate = 0x5D3A9C71;
    uint8_t flags = 0x01;  // bit 0 user data valid, bit 1 user data PIN valid
    // Bytes answered: the full record cut to this length, or padded with
    // zero bytes beyond it (at most kMaxVendorAnswerData are carried).
    size_t answerLength = kFullRecordLength;

    bool operator==(const BoardRecord&) const = default;
};

// The record's answer data, answerLength bytes, fields little-endian.
Bytes encodeBoardRecord(const BoardRecord& record);

// Whether the adapter reports an image window: the tool then places the
// image in it and names the start address in its trigger.
inline bool reportsWindow(const BoardRecord& record) {
    return record.answerLength >= kWindowRecordLength;
}

}  // namespace tav::sim
