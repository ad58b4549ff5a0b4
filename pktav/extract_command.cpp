// tav_pktav extract: the image out of a container, through the decoder's
// extract mode (decryption with the key profile, decompression).
#include <algorithm>

#include "commands.h"
#include "image_io.h"
#include "key_files.h"
#include "output_file.h"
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

// A key pair into the two files pack -t KEY reads, both written in full
// before either is renamed into place.
std::optional<std::string> writeKeyFiles(const ExtractOptions& options, const PktavDict& dict) {
    const std::optional<TAVProgSignPacker::KeyPairParts> parts =
        *dict.type == Sign::PKTAV_TYPE_KEY ? Sign::keyPairParts(*dict.bin_data) : std::nullopt;
    if (!parts) {
        return "only a KEY container holds key files; this one holds " + *dict.type_name;
    }
    PendingOutput encryption(options.output);
    PendingOutput signing(options.signing_token_output);
    const std::string key_text = encryptionKeyText(parts->encryption_key);
    const std::string token_text = signingTokenText(parts->signing_x, parts->signing_y);
    const auto bytes = [](const std::string& text) {
        return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    if (!encryption.write(bytes(key_text)) || !signing.write(bytes(token_text)) ||
        !encryption.commit() || !signing.commit()) {
        return encryption.error() ? encryption.error() : signing.error();
    }
    return std::nullopt;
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
    if (options.key_files) {
        if (std::optional<std::string> problem = writeKeyFiles(options, dict)) {
            err << "tav_pktav extract: " << *problem << '\n';
            return EXIT_FAILED;
        }
        out << "Extracted the key pair into " << options.output << " and "
            << options.signing_token_output << '\n';
        return EXIT_OK;
    }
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
