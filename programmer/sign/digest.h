// The container's two integrity codes: zlib's CRC-32 (ISO-HDLC) and MD5.
#pragma once

#include <array>
#include <cstdint>

#include "aux/bytes.h"

namespace tav {

using Md5Digest = std::array<uint8_t, 16>;

uint32_t pktavCrc32(ByteView data);
Md5Digest pktavMd5(ByteView data);

}  // namespace tav
