// tav_pktav info: what the decoder finds in a container, check by check.
#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aux/json_output.h"
#include "commands.h"
#include "image_io.h"
#include "sign.h"

namespace tav::pktav {

namespace {

using Sign = TAVProgSign;
using Json = nlohmann::ordered_json;

constexpr std::string_view CHECK_OK = "OK";

// Skipped is kept apart from Failed because only Failed counts against the container in
// allPassedOrSkipped.
enum class CheckState { Passed, Failed, Skipped };

struct CheckResult {
    std::string name;
    CheckState state;
    std::string text;  // OK, the catalogue's text, or why it was skipped
};

// Everything info reports about one container.
struct ContainerReport {
    // Judged from the leading bytes alone, before any decoding, so it can be true for a record
    // that then fails its check.
    bool has_signature_record = false;
    PktavExt ext;
    std::optional<PktavDict> dict;
    // Read straight from the inner record's header, so it can be known even when the decoder
    // rejects that record.
    std::optional<int> structure_version;
    std::vector<CheckResult> checks;
    bool accepted = false;  // what the bootloader command would do with it
};

// A file shorter than a whole signature record counts as unsigned, even if it begins with the
// start mark. The length is tested first because this form of std::equal is not told where data
// ends.
bool hasSignatureRecord(ByteView data) {
    return data.size() >= Sign::PKTAV_SIGNATURE_LEGHT &&
           std::equal(Sign::PKTAV_SIGNATURE_START.begin(), Sign::PKTAV_SIGNATURE_START.end(),
                      data.begin());
}

// Only the decoder's status decides. A result without any status compares unequal to ERROR_OK and
// so counts as failed.
CheckResult checkOf(std::string name, const PktavDecodeResult& result) {
    if (result.error == Sign::ERROR_OK) {
        return {std::move(name), CheckState::Passed, std::string(CHECK_OK)};
    }
    return {std::move(name), CheckState::Failed, result.error_str.value_or("")};
}

CheckResult skipped(std::string name, std::string why) {
    return {std::move(name), CheckState::Skipped, "not checked: " + std::move(why)};
}

// The payload check runs the decoder's extract mode: decryption,
// decompression and the image CRC.
CheckResult payloadCheck(ByteView inner, const PktavDict& dict,
                         const std::optional<std::string>& profile) {
    const std::string name = "payload";
    // The caller must pass the dictionary of an inner record that decoded without error, since obj
    // is dereferenced unchecked.
    const bool encrypted = (*dict.obj & Sign::PKTAV_OBJ_FORMAT_AES_CTR) != 0;
    // A missing key is a skip and not a failure, so info on an encrypted container can still exit
    // with EXIT_OK when no profile is given.
    if (encrypted && !profile) {
        return skipped(name, "encrypted, give --key-profile");
    }
    return checkOf(name, Sign::_decoder_pktav(inner, PktavDecoderMode{true, profile},
                                              TAVProgMessageLanguage{}));
}

// Works from the outside in, each stage needing the one before. A failed outer stage leaves the
// inner record as skipped and returns; a failed inner record ends the list with no payload entry
// at all.
ContainerReport inspect(ByteView data, const std::optional<std::string>& profile) {
    const TAVProgMessageLanguage lang;
    ContainerReport report;
    report.has_signature_record = hasSignatureRecord(data);
    const PktavDecodeResult outer = Sign::_decoder_pktav_ext(data, lang);
    report.ext = outer.pktav_ext.value_or(PktavExt{});
    if (report.has_signature_record) {
        report.checks.push_back(checkOf("signature record", outer));
    } else {
        report.checks.push_back(skipped("signature record", "absent, a bare inner record"));
    }
    // accepted keeps its default of false on this path, so the exit status is a failure even if
    // the entry above was only skipped.
    if (outer.error != Sign::ERROR_OK) {
        report.checks.push_back(skipped("inner record", "the signature record failed"));
        return report;
    }
    // This refers into outer, which therefore has to outlive every use of inner below.
    const Bytes& inner = *outer.pktav_data;
    // Reading the byte at offset n takes at least n + 1 bytes, hence the strict comparison.
    if (inner.size() > pktav_layout::HDR_FORMAT_VERSION_OFFSET) {
        report.structure_version = inner[pktav_layout::HDR_FORMAT_VERSION_OFFSET];
    }
    // No key profile goes in here, so accepted does not depend on whether the user gave one. The
    // payload check below never changes accepted either.
    const PktavDecodeResult decoded = Sign::_decoder_pktav(inner, PktavDecoderMode{}, lang);
    report.dict = decoded.pktav_dict;
    report.checks.push_back(checkOf("inner record", decoded));
    report.accepted = decoded.error == Sign::ERROR_OK;
    if (report.accepted) {
        report.checks.push_back(payloadCheck(inner, *report.dict, profile));
    }
    return report;
}

// True for an empty list as well, and for a container whose inner record was merely skipped, so
// runInfo tests accepted besides.
bool allPassedOrSkipped(const ContainerReport& report) {
    return std::none_of(report.checks.begin(), report.checks.end(),
                        [](const CheckResult& c) { return c.state == CheckState::Failed; });
}

// Eight digits after the prefix: 0x1A00 becomes 0x00001A00. The width holds for the next output
// only, so it is set directly before the value and does not count the prefix.
std::string hex32(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

std::string utcTime(uint64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r returns null when the year does not fit its field, and the time is then shown as a
    // question mark. 0 seconds gives 1970-01-01 00:00:00 UTC.
    if (::gmtime_r(&time, &parts) == nullptr) {
        return "?";
    }
    std::ostringstream text;
    text << std::put_time(&parts, "%Y-%m-%d %H:%M:%S UTC");
    return text.str();
}

// "Label:" padded so that the values line up.
void printLine(std::ostream& out, std::string_view label, const std::string& value) {
    // The width includes the colon: "Check signature record:" is 23 characters and gets two
    // spaces. A longer label is not cut; its value would follow with no gap.
    constexpr int LABEL_WIDTH = 25;
    out << std::left << std::setw(LABEL_WIDTH) << (std::string(label) + ":") << value << '\n';
}

bool bitSet(const PktavDict& dict, int bit) {
    return (*dict.obj & bit) != 0;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// Dereferences every dictionary field it prints without a test, so the caller has to make sure
// they are set. Only the structure version may be absent.
void printDict(std::ostream& out, const PktavDict& d, const std::optional<int>& structure) {
    printLine(out, "Type", std::to_string(*d.type) + " (" + *d.type_name + ")");
    printLine(out, "Chip family", std::to_string(*d.family) + " (" + *d.family_name + ")");
    printLine(out, "Chip", std::to_string(*d.chip) + " (" + *d.chip_name + ")");
    printLine(out, "Structure version", structure ? std::to_string(*structure) : "?");
    printLine(out, "Base address", hex32(*d.base_addr));
    printLine(out, "Size", std::to_string(*d.size));
    printLine(out, "Application version", hex32(*d.version_app));
    printLine(out, "SE version", hex32(*d.se_version));
    printLine(out, "Timestamp", std::to_string(*d.timestamp) + " (" + utcTime(*d.timestamp) + ")");
    printLine(out, "File name", *d.filename);
    printLine(out, "Object format", *d.obj_name);
    printLine(out, "Compressed", yesNo(bitSet(d, Sign::PKTAV_OBJ_FORMAT_LZ4)));
    printLine(out, "Encrypted", yesNo(bitSet(d, Sign::PKTAV_OBJ_FORMAT_AES_CTR)));
}

void printExt(std::ostream& out, const PktavExt& ext) {
    if (ext.filename_full_original) {
        printLine(out, "Original file name", *ext.filename_full_original);
    }
    if (ext.filemd5_full_original) {
        printLine(out, "File MD5", hexText(*ext.filemd5_full_original, HexDigits::Lower));
    }
    if (ext.fw_crc32) {
        printLine(out, "Payload CRC-32", hex32(*ext.fw_crc32));
    }
    if (ext.aes_key_crcr32) {
        printLine(out, "Key CRC-32", hex32(*ext.aes_key_crcr32));
    }
    if (ext.lz4_struct) {
        // The stored size comes first: lengths 900 and 1500 print as "900 bytes from 1500".
        printLine(out, "LZ4",
                  std::to_string(ext.lz4_struct->compressed_len) + " bytes from " +
                      std::to_string(ext.lz4_struct->uncompressed_len));
    }
}

void printText(std::ostream& out, const std::string& file, const ContainerReport& report) {
    printLine(out, "File", file);
    printLine(out, "Signed", yesNo(report.has_signature_record));
    // A rejected inner record may still leave a dictionary behind. The presence of chip stands for
    // that of all the fields printDict dereferences; printJson applies the same test.
    if (report.dict && report.dict->chip) {
        printDict(out, *report.dict, report.structure_version);
    }
    printExt(out, report.ext);
    for (const CheckResult& check : report.checks) {
        printLine(out, "Check " + check.name, check.text);
    }
    printLine(out, "Accepted", yesNo(report.accepted));
}

Json dictJson(const PktavDict& d, const std::optional<int>& structure) {
    Json json;
    json["type"] = *d.type;
    json["type_name"] = *d.type_name;
    json["family"] = *d.family;
    json["family_name"] = *d.family_name;
    json["chip"] = *d.chip;
    json["chip_name"] = *d.chip_name;
    // An unknown version stays in the output as null, so the key is there whenever the dictionary
    // is.
    json["structure_version"] = structure ? Json(*structure) : Json(nullptr);
    // Numbers stay numbers here, where the text report uses hex32: 0x00001000 is written as 4096.
    json["base_addr"] = *d.base_addr;
    json["size"] = *d.size;
    json["version_app"] = *d.version_app;
    json["se_version"] = *d.se_version;
    json["timestamp"] = *d.timestamp;
    json["filename"] = *d.filename;
    json["obj"] = *d.obj;
    json["obj_name"] = *d.obj_name;
    json["compressed"] = bitSet(d, Sign::PKTAV_OBJ_FORMAT_LZ4);
    json["encrypted"] = bitSet(d, Sign::PKTAV_OBJ_FORMAT_AES_CTR);
    return json;
}

Json extJson(const PktavExt& ext) {
    // A default Json would print as null; starting from an object gives {} when no section is
    // present.
    Json json = Json::object();
    if (ext.filename_full_original) {
        json["filename_full_original"] = *ext.filename_full_original;
    }
    if (ext.filemd5_full_original) {
        json["filemd5_full_original"] = hexText(*ext.filemd5_full_original, HexDigits::Lower);
    }
    if (ext.aes_key_crcr32) {
        json["aes_key_crcr32"] = *ext.aes_key_crcr32;
    }
    if (ext.fw_crc32) {
        json["fw_crc32"] = *ext.fw_crc32;
    }
    if (ext.lz4_struct) {
        json["lz4_struct"] = {{"compressed_len", ext.lz4_struct->compressed_len},
                              {"uncompressed_len", ext.lz4_struct->uncompressed_len},
                              {"compressed_crc32", ext.lz4_struct->compressed_crc32},
                              {"uncompressed_crc32", ext.lz4_struct->uncompressed_crc32}};
    }
    return json;
}

void printJson(std::ostream& out, const std::string& file, const ContainerReport& report) {
    Json json;
    json["file"] = file;
    json["accepted"] = report.accepted;
    json["signed"] = report.has_signature_record;
    if (report.dict && report.dict->chip) {
        // Merges the fields into the top level, after file, accepted and signed, as ordered_json
        // keeps insertion order. Without a usable dictionary these keys are left out.
        json.update(dictJson(*report.dict, report.structure_version));
    }
    json["sections"] = extJson(report.ext);
    Json checks = Json::array();
    for (const CheckResult& check : report.checks) {
        const char* state = check.state == CheckState::Passed   ? "passed"
                            : check.state == CheckState::Failed ? "failed"
                                                                : "skipped";
        // A braced list whose elements are all pairs led by a string becomes a JSON object, so
        // each check is one object in the array.
        checks.push_back({{"name", check.name}, {"state", state}, {"text", check.text}});
    }
    json["checks"] = checks;
    // The path as given may hold any byte but NUL.
    out << jsonOutputText(json) << '\n';
}

}  // namespace

int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err) {
    const FileBytes file = readWholeFile(options.file);
    if (!file.bytes) {
        err << "tav_pktav info: " << file.error << '\n';
        return EXIT_FAILED;
    }
    const ContainerReport report = inspect(*file.bytes, options.key_profile);
    if (options.json) {
        printJson(out, options.file, report);
    } else {
        printText(out, options.file, report);
    }
    // Both tests are needed: a corrupt payload leaves accepted true but has a failed check. The
    // report has been printed by now, whatever the status.
    return report.accepted && allPassedOrSkipped(report) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace tav::pktav
