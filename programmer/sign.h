// TAVProgSign: the packed firmware container codec (decoder, writer and
// packer) and the chip family catalogue, one class of static constants and operations. Each concern
// lives in its own header under sign/; this class gathers them under one name.
#pragma once

#include "sign/aes_ctr.h"
#include "sign/catalogue.h"
#include "sign/decoder.h"
#include "sign/digest.h"
#include "sign/format.h"
#include "sign/key_profile.h"
#include "sign/lz4_frame.h"
#include "sign/packer.h"
#include "sign/records.h"
#include "sign/writer.h"

namespace tav {

struct TAVProgSign : TAVProgSignFormat,
                     TAVProgSignCatalogue,
                     TAVProgSignLz4,
                     TAVProgSignKeyProfile,
                     TAVProgSignAesCtr,
                     TAVProgSignDecoder,
                     TAVProgSignWriter,
                     TAVProgSignPacker {};

}  // namespace tav
