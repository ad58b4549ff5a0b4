// Random image bytes and settings through the packer, the decoder and its
// extract mode: whatever the packer writes, the decoder accepts, and extract
// gives back the image; the packer refuses only for the reasons it has.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_key.h"
#include "sign.h"

namespace {

using tav::Bytes;
using Sign = tav::TAVProgSign;

std::string profile_path;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The request the fuzzer's bytes describe; the rest of the bytes is the image.
tav::PktavPackRequest requestOf(FuzzedDataProvider& input) {
    tav::PktavPackRequest request;
    request.type = input.ConsumeIntegralInRange<int>(0, Sign::PKTAV_TYPE_BOOT_PROGBOARD);
    request.compress = input.ConsumeBool() && Sign::compressionAllowed(request.type);
    if (input.ConsumeBool()) {
        request.encrypt = tav::fuzz::fuzzKey();
    }
    const bool fixed = request.type == Sign::PKTAV_TYPE_KEY || request.type == Sign::PKTAV_TYPE_SE;
    request.base_addr = fixed ? 0 : input.ConsumeIntegralInRange<uint32_t>(0, 0x0FFFFFFF);
    request.version_app =
        request.type == Sign::PKTAV_TYPE_KEY ? 0 : input.ConsumeIntegral<uint32_t>();
    request.family = Sign::FAMILY_EFR32MG24;
    request.chip = input.ConsumeIntegralInRange<int>(1, 41);
    request.filename = input.ConsumeRandomLengthString(40);
    request.timestamp = input.ConsumeIntegral<uint32_t>();
    if (request.type == Sign::PKTAV_TYPE_APP && input.ConsumeBool()) {
        request.product_id = input.ConsumeBytes<uint8_t>(Sign::PRODUCT_ID_SIZE);
    }
    Bytes rest = input.ConsumeRemainingBytes<uint8_t>();
    if (request.type == Sign::PKTAV_TYPE_KEY) {
        rest.resize(16 + 32 + 32, 0x5A);
        const tav::ByteView parts(rest);
        request.content =
            Sign::keyPairImage(parts.first(16), parts.subspan(16, 32), parts.subspan(48, 32))
                .value();
    } else {
        request.content = std::move(rest);
    }
    return request;
}

// What extract gives for the image the packer stored: plain payloads keep
// their zero padding.
Bytes expectedExtract(const tav::PktavPackRequest& request) {
    Bytes image = Sign::isFlashImage(request.type) ? Sign::withoutErasedTail(request.content)
                                                   : request.content;
    return request.compress ? image : tav::padToBlock(std::move(image));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    profile_path = (std::filesystem::temp_directory_path() /
                    ("fuzz_pktav_roundtrip_profile_" + std::to_string(::getpid()) + ".json"))
                       .string();
    std::ofstream(profile_path) << Sign::keyProfileJson(tav::fuzz::fuzzKey());
    std::atexit([] { std::filesystem::remove(profile_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const tav::PktavPackRequest request = requestOf(input);
    const tav::PktavPackResult packed = Sign::pack(request);
    const Bytes expected = expectedExtract(request);
    if (!packed.container) {
        // Without compression only an empty image is refused; with it, also
        // an image the compressor cannot shrink or stores with too long a run.
        check(request.compress || expected.empty());
        return 0;
    }
    check(!expected.empty());
    const tav::TAVProgMessageLanguage lang;
    const tav::PktavDecodeResult checked = Sign::decoder(*packed.container, lang);
    check(checked.error == Sign::ERROR_OK);
    check(checked.pktav_dict->type == request.type &&
          checked.pktav_dict->base_addr == request.base_addr &&
          checked.pktav_dict->version_app == request.version_app &&
          checked.pktav_dict->chip == request.chip);
    const tav::PktavDecodeResult extracted =
        Sign::_decoder(*packed.container, tav::PktavDecoderMode{true, profile_path}, lang);
    check(extracted.error == Sign::ERROR_OK);
    check(extracted.pktav_dict->bin_data == expected);
    return 0;
}
