/*
 * Decodes a container in two stages: the outer record is checked first, and the data it yields
 * feeds the inner decoder.
 */
#include "sign/decoder.h"

namespace tav {

PktavDecodeResult TAVProgSignDecoder::decoder(ByteView data, const TAVProgMessageLanguage& lang) {
    return _decoder(data, PktavDecoderMode{}, lang);
}

PktavDecodeResult TAVProgSignDecoder::_decoder(ByteView data, const PktavDecoderMode& mode,
                                               const TAVProgMessageLanguage& lang) {
    PktavDecodeResult outer = _decoder_pktav_ext(data, lang);
    if (outer.error != ERROR_OK) {
        return outer;
    }
    PktavDecodeResult inner = _decoder_pktav(*outer.pktav_data, mode, lang);
    if (inner.error != ERROR_OK) {
        return inner;
    }
    // The outer parts join the result only after both stages succeed; an inner failure is returned
    // without them.
    inner.pktav_ext = std::move(outer.pktav_ext);
    inner.pktav_data = std::move(outer.pktav_data);
    return inner;
}

}  // namespace tav
