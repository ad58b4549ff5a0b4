// tav_pktav pack: an image file (or a key pair's two files) into a container.
#include <ctime>
#include <filesystem>
#include <iomanip>

#include "commands.h"
#include "image_io.h"
#include "key_files.h"
#include "output_file.h"
#include "sign.h"

namespace tav::pktav {

namespace {

using Sign = TAVProgSign;
namespace fs = std::filesystem;

// A request as far as it is read, or the first problem met.
struct RequestRead {
    // Set only when the whole request was read; error has a meaning only while this is empty.
    std::optional<PktavPackRequest> request;
    std::string error;
};

// Returns the problem, or nothing on success. The request is changed only when both the family and
// the chip were found, so a failed lookup leaves it as it was.
std::optional<std::string> resolveChip(const std::string& chip_name, PktavPackRequest& request) {
    const auto [family, chip] = Sign::_get_chip_family_str_to_int(chip_name);
    if (!family || !chip) {
        return "unknown chip name \"" + chip_name +
               "\"; use a name of the chip catalogue, such as EFR32MG21A020F1024IM32 (case "
               "matters)";
    }
    request.family = *family;
    request.chip = *chip;
    return std::nullopt;
}

// The key profile with the message catalogue's texts for its failures.
std::optional<std::string> loadProfile(const std::string& path, PktavPackRequest& request) {
    const TAVProgMessageLanguage lang;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return formatMessage(lang.STRING_ERROR_FILE_FAILED_EXISTS, path);
    }
    request.encrypt = Sign::loadKeyProfile(path);
    if (!request.encrypt) {
        return formatMessage(lang.STRING_ERROR_FILE_FAILED_PARSE, path);
    }
    return std::nullopt;
}

// Needs two entries in options.inputs. The image is built from the parsed keys, but the MD5 covers
// file_bytes as the reader returned them, and the file name recorded is that of the first input.
RequestRead readKeyPair(const PackOptions& options, PktavPackRequest request) {
    KeyPairRead keys = readKeyPairFiles(options.inputs[0], options.inputs[1]);
    if (!keys.keys) {
        return {std::nullopt, keys.error};
    }
    // Lengths were checked while reading, so the layout always fits.
    request.content =
        Sign::keyPairImage(keys.keys->encryption_key, keys.keys->signing_x, keys.keys->signing_y)
            .value_or(Bytes());
    request.file_md5 = pktavMd5(keys.keys->file_bytes);
    request.filename = fs::path(options.inputs[0]).filename().string();
    return {std::move(request), {}};
}

// Takes the file's bytes unchanged as the content. They carry no address of their own, so a flash
// image is refused without a base address, while other types fall back to 0.
RequestRead readBinary(const PackOptions& options, PktavPackRequest request) {
    FileBytes file = readWholeFile(options.inputs[0]);
    if (!file.bytes) {
        return {std::nullopt, file.error};
    }
    const bool flash_image = Sign::isFlashImage(options.type);
    if (flash_image && !options.base_addr) {
        return {std::nullopt, "a binary image needs its flash address: give --base-address"};
    }
    request.base_addr = options.base_addr.value_or(0);
    // The hash comes before the move on the next line, which takes the bytes out of file.
    request.file_md5 = pktavMd5(*file.bytes);
    request.content = std::move(*file.bytes);
    return {std::move(request), {}};
}

// Reads the input twice: once as raw bytes, used only for the MD5, and once through readFlashImage
// for the address and content. The MD5 therefore describes the file as it lies on disk, not the
// decoded or padded image.
RequestRead readHexOrSRecord(const PackOptions& options, ImageFormat format,
                             PktavPackRequest request) {
    if (!Sign::isFlashImage(options.type)) {
        return {std::nullopt, "a " + Sign::pktavTypeName(options.type) +
                                  " image is packed from its binary file as it is: use "
                                  "--input-format bin"};
    }
    FileBytes file = readWholeFile(options.inputs[0]);
    if (!file.bytes) {
        return {std::nullopt, file.error};
    }
    FlashImageRead read =
        readFlashImage(options.inputs[0], format, TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE);
    if (!read.image) {
        return {std::nullopt, read.error};
    }
    request.base_addr = read.image->base_addr;
    request.content = std::move(read.image->content);
    // A base address given on the command line can only extend the image downwards. With data of
    // 0x1000 bytes at 0x08004000 and a base of 0x08000000, the span is 0x5000 bytes: 0x4000 bytes
    // of 0xFF go in front and the image then starts at 0x08000000. A base equal to the file's own
    // address changes nothing.
    if (options.base_addr && *options.base_addr != request.base_addr) {
        if (*options.base_addr > request.base_addr) {
            return {std::nullopt, "--base-address lies above the file's lowest address"};
        }
        // Checked before the gap is filled, which could be most of 4 GiB.
        const uint64_t span =
            uint64_t{request.base_addr} - *options.base_addr + request.content.size();
        // The span is summed in 64 bits, so it cannot wrap. A span equal to the limit is refused
        // too.
        if (span >= TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE) {
            return {std::nullopt, "from --base-address on the image spans " + std::to_string(span) +
                                      " bytes; a container holds fewer than " +
                                      std::to_string(TAVProgSignDecoder::PKTAV_MAX_IMAGE_SIZE)};
        }
        // The flash between the given base and the data stays erased.
        request.content.insert(request.content.begin(), request.base_addr - *options.base_addr,
                               0xFF);
        request.base_addr = *options.base_addr;
    }
    request.file_md5 = pktavMd5(*file.bytes);
    return {std::move(request), {}};
}

// Fills the fields that come straight from the options, then lets one of three readers add
// content, address and MD5. The chip and the key profile are resolved first, so a problem there is
// reported before any input file is opened. The request is moved into the reader and comes back
// inside the result.
RequestRead readRequest(const PackOptions& options) {
    PktavPackRequest request;
    request.type = options.type;
    request.version_app = options.version_app;
    request.se_version = options.se_version;
    request.product_id = options.product_id;
    request.compress = options.compress;
    request.timestamp = options.timestamp.value_or(static_cast<uint64_t>(std::time(nullptr)));
    if (std::optional<std::string> problem = resolveChip(options.chip_name, request)) {
        return {std::nullopt, *problem};
    }
    if (options.key_profile) {
        if (std::optional<std::string> problem = loadProfile(*options.key_profile, request)) {
            return {std::nullopt, *problem};
        }
    }
    // The default for all readers; readKeyPair sets the same name again.
    request.filename = fs::path(options.inputs[0]).filename().string();
    RequestRead read;
    if (options.type == Sign::PKTAV_TYPE_KEY) {
        read = readKeyPair(options, std::move(request));
    } else {
        // A format given explicitly wins over the one derived from the path.
        const ImageFormat format =
            options.input_format.value_or(imageFormatOfPath(options.inputs[0]));
        read = format == ImageFormat::Binary
                   ? readBinary(options, std::move(request))
                   : readHexOrSRecord(options, format, std::move(request));
    }
    // Applied last, because readKeyPair writes filename itself and would undo an earlier override.
    if (read.request && options.name) {
        read.request->filename = *options.name;
    }
    return read;
}

}  // namespace

// Reads, packs, then writes, and stops at the first problem with a message on err and EXIT_FAILED.
// The output path is not touched until the container is complete in memory, so an input or packing
// error leaves an existing output file as it was.
int runPack(const PackOptions& options, std::ostream& out, std::ostream& err) {
    const RequestRead read = readRequest(options);
    if (!read.request) {
        err << "tav_pktav pack: " << read.error << '\n';
        return EXIT_FAILED;
    }
    const PktavPackResult packed = Sign::pack(*read.request);
    if (!packed.container) {
        err << "tav_pktav pack: cannot pack " << options.inputs[0] << ": " << packed.error << '\n';
        return EXIT_FAILED;
    }
    if (std::optional<std::string> problem =
            writeFileAtomically(options.output, *packed.container)) {
        err << "tav_pktav pack: " << *problem << '\n';
        return EXIT_FAILED;
    }
    // The width holds for the next value only, so the address gets eight digits (0x8000 prints as
    // 0x00008000); std::dec then returns the stream to decimal for the byte count.
    const PktavPackRequest& request = *read.request;
    out << "Packed " << Sign::pktavTypeName(request.type) << " for " << options.chip_name
        << " at 0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
        << request.base_addr << std::dec << " into " << options.output << " ("
        << packed.container->size() << " bytes)\n";
    return EXIT_OK;
}

}  // namespace tav::pktav
