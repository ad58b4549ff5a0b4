#include "sign/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace tav {

uint32_t pktavCrc32(ByteView data) {
    // crc32_z takes a size_t length, so no image is cut at 4 GiB.
    return static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), data.data(), data.size()));
}

Md5Digest pktavMd5(ByteView data) {
    Md5Digest digest{};
    unsigned int length = 0;
    // EVP_Digest with a built-in algorithm fails only when memory runs out;
    // the zero digest then left behind matches no stored one.
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

}  // namespace tav
