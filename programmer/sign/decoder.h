// The container decoder: checks a .pktav file held in memory and returns its
// header, its section table and its inner record. Keeps no state; reports
// every failure in the result, never by throwing.
#pragma once

#include "aux/bytes.h"
#include "message/language.h"
#include "sign/records.h"

namespace tav {

struct TAVProgSignDecoder {
    static constexpr int ERROR_OK = 0;
    static constexpr int ERROR_INVALID = 1;
    // Largest image a container may hold, and so the most a stored LZ4 block
    // may decompress to (one 4 MB frame block).
    static constexpr size_t PKTAV_MAX_IMAGE_SIZE = size_t{4} << 20;

    // Verifies the container as the bootloader update needs it: structure and
    // checksums, without decrypting or decompressing.
    static PktavDecodeResult decoder(ByteView data, const TAVProgMessageLanguage& lang);
    static PktavDecodeResult _decoder(ByteView data, const PktavDecoderMode& mode,
                                      const TAVProgMessageLanguage& lang);
    // The signature record and section table; sets error, error_str,
    // pktav_data and pktav_ext.
    static PktavDecodeResult _decoder_pktav_ext(ByteView data, const TAVProgMessageLanguage& lang);
    // The inner record; sets error, error_str and pktav_dict.
    static PktavDecodeResult _decoder_pktav(ByteView data, const PktavDecoderMode& mode,
                                            const TAVProgMessageLanguage& lang);
};

}  // namespace tav
