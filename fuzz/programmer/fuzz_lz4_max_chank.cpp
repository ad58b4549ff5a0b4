// Measures arbitrary bytes as a stored LZ4 block: the walk must stay inside
// the block and never report a sequence longer than the block itself.
#include "sign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<size_t> chunk = tav::TAVProgSign::_lz4_max_chank(tav::ByteView(data, size));
    if (chunk && *chunk > size) {
        __builtin_trap();
    }
    return 0;
}
