// tav_pktav extract: the image out of a container, through the decoder's
// extract mode (decryption with the key profile, decompression).
#include <algorithm>

#include "commands.h"
#include "image_io.h"
#include "sign.h"

namespace tav::pktav {

namespace {

using Sign = TAVProgSign;

// A plain payload was padded with up to 15 zero bytes and its image length
// is not stored. A key pair's length is fixed by its layout. For other
// images, when the container's FILEMD5 names a file that is the payload
// without some of those zeros (a raw binary packed as it was), that file is
// the image; otherwise the payload is.
Bytes withoutPadding(Bytes payload, const PktavDict& dict, const PktavExt& ext) {
    const bool compressed = (*dict.obj & Sign::PKTAV_OBJ_FORMAT_LZ4) != 0;
    if (*dict.type == Sign::PKTAV_TYPE_KEY && payload.size() > Sign::KEY_PAIR_SIZE) {
        payload.resize(Sign::KEY_PAIR_SIZE);
        return payload;
    }
    if (compressed || !ext.filemd5_full_original) {
        return payload;
    }
    for (size_t cut = 1; cut < Sign::BLOCK_SIZE && cut <= payload.size(); ++cut) {
        if (payload[payload.size() - cut] != 0) {
            break;
        }
        const Md5Digest digest = pktavMd5(ByteView(payload).first(payload.size() - cut));
        if (std::equal(digest.begin(), digest.end(), ext.filemd5_full_original->begin(),
                       ext.filemd5_full_original->end())) {
            payload.resize(payload.size() - cut);
            return payload;
        }
    }
    return payload;
}

}  // namespace

int runExtract(const ExtractOptions& options, std::ostream& out, std::ostream& err) {
    FileBytes file = readWholeFile(options.file);
    if (!file.bytes) {
        err << "tav_pktav extract: " << file.error << '\n';
        return EXIT_FAILED;
    }
    PktavDecodeResult decoded = Sign::_decoder(
        *file.bytes, PktavDecoderMode{true, options.key_profile}, TAVProgMessageLanguage{});
    if (decoded.error != Sign::ERROR_OK) {
        err << "tav_pktav extract: " << options.file << ": " << decoded.error_str.value_or("")
            << '\n';
        return EXIT_FAILED;
    }
    const PktavDict& dict = *decoded.pktav_dict;
    const Bytes image = withoutPadding(std::move(*decoded.pktav_dict->bin_data), dict,
                                       decoded.pktav_ext.value_or(PktavExt{}));
    const ImageFormat format = options.format.value_or(imageFormatOfPath(options.output));
    if (std::optional<std::string> problem =
            writeImageFile(options.output, format, *dict.base_addr, image)) {
        err << "tav_pktav extract: " << *problem << '\n';
        return EXIT_FAILED;
    }
    out << "Extracted " << *dict.type_name << " image of " << image.size() << " bytes into "
        << options.output << '\n';
    return EXIT_OK;
}

}  // namespace tav::pktav
