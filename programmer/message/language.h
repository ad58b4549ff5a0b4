// The message catalogue of the programmer tools: named texts that operations
// put into their results. Members are plain strings rather than constants so
// that a caller may hand in a catalogue with its own wording.
#pragma once

#include <string>

namespace tav {

struct TAVProgMessageLanguage {
    // Container decoder failures.
    std::string STRING_ERROR_DECODE_SMALL = "The data to decode is too small.";
    std::string STRING_ERROR_DECODE_CRC = "The checksum of the decoded data does not match.";
    std::string STRING_ERROR_DECODE_DATA =
        "The decoded data is not valid even though the checksum matches.";
    std::string STRING_ERROR_CHIP_DECODE_INT =
        "It was not possible to recognize the chip in the format.";
    std::string STRING_ERROR_FILE_PROFILE_NONE = "Specify the key profile for pktav.";
    // %s: the key profile path as given.
    std::string STRING_ERROR_FILE_FAILED_EXISTS = "No such file exists %s";
    std::string STRING_ERROR_FILE_FAILED_PARSE = "The file is not valid %s";
    std::string STRING_ERROR_EXTRACT_HEADER = "Failed to unpack header";
    // %s: the LZ4 frame decoder's own name for what it rejected.
    std::string STRING_ERROR_EXTRACT_DATA = "Failed to unpack data: %s";
};

// The text with its first "%s" replaced by arg; a text without one is kept.
std::string formatMessage(const std::string& text, const std::string& arg);

}  // namespace tav
