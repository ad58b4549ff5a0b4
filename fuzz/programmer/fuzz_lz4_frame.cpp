// Takes arbitrary bytes as a frame from the packer's compressor: what comes
// out of it is wrapped again and decoded under the decoder's size bound, and
// the input itself is also decoded as a stored block.
#include "sign.h"

using Sign = tav::TAVProgSign;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tav::ByteView input(data, size);
    const std::optional<tav::Bytes> block = Sign::_lz4_extract_pack_date(input);
    if (block && block->size() + 23 != size) {
        __builtin_trap();  // exactly one block between header and end mark
    }
    const tav::Bytes frame =
        Sign::_lz4_create_file(block ? *block : tav::Bytes(input.begin(), input.end()));
    const tav::Lz4FrameContent content = Sign::lz4DecodeFrame(frame, Sign::PKTAV_MAX_IMAGE_SIZE);
    if (content.data.has_value() == !content.error.empty() ||
        (content.data && content.data->size() > Sign::PKTAV_MAX_IMAGE_SIZE)) {
        __builtin_trap();
    }
    return 0;
}
