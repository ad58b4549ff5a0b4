#include "sign/digest.h"

#include <nettle/md5.h>
#include <zlib.h>

namespace tav {

uint32_t pktavCrc32(ByteView data) {
    // crc32_z takes a size_t length, so no image is cut at 4 GiB.
    return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data.data(), data.size()));
}

Md5Digest pktavMd5(ByteView data) {
    Md5Digest digest{};
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    md5_digest(&ctx, digest.size(), digest.data());
    return digest;
}

}  // namespace tav
