// Feeds arbitrary files to the container decoder in both modes and checks
// that every result is well-formed: present members exactly as the decoder
// promises, never a crash, an out-of-bounds read or an unbounded allocation.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_key.h"
#include "sign.h"

namespace {

std::string profile_path;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void checkResult(const tav::PktavDecodeResult& r, size_t input_size) {
    using Sign = tav::TAVProgSign;
    check(r.error && r.error_str);
    const bool ok = *r.error == Sign::ERROR_OK;
    check(ok || *r.error == Sign::ERROR_INVALID);
    check(ok == r.error_str->empty());
    check(r.pktav_ext.has_value() == r.pktav_data.has_value());
    check(r.pktav_dict || r.pktav_ext);
    if (ok) {
        check(r.pktav_dict && r.pktav_ext && r.pktav_data->size() <= input_size);
        check(r.pktav_dict->bin_data.has_value());
    } else if (r.pktav_data) {
        check(r.pktav_data->size() == input_size && !r.pktav_dict);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    profile_path = (std::filesystem::temp_directory_path() /
                    ("fuzz_pktav_profile_" + std::to_string(::getpid()) + ".json"))
                       .string();
    std::ofstream(profile_path) << tav::TAVProgSign::keyProfileJson(tav::fuzz::fuzzKey());
    std::atexit([] { std::filesystem::remove(profile_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tav::ByteView input(data, size);
    const tav::TAVProgMessageLanguage lang;
    checkResult(tav::TAVProgSign::decoder(input, lang), size);
    checkResult(tav::TAVProgSign::_decoder(input, tav::PktavDecoderMode{true, profile_path}, lang),
                size);
    return 0;
}
