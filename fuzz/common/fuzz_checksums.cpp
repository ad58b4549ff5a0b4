// The integrity codes: the CRC-16 of the vendor commands and extended Serial
// API frames, the Serial API XOR checksum, and the container's CRC-32 and MD5.
// For any input: the CRC-16 fed in pieces (offset form and sub-span form)
// equals the CRC-16 fed at once and a table-driven form of the same
// polynomial; feeding its own register value, high byte first, clears it;
// bytes past the end count as erased flash (0xFF); the receive start value
// stands for one 0x00 byte. The XOR checksum combines piecewise and cancels
// against itself. CRC-32 and MD5 equal their libraries fed in pieces. Once
// per process: the published check values of each code and wire examples.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "aux/checksums.h"
#include "sign/digest.h"

namespace {

using tav::Bytes;
using tav::ByteView;
using tav::calcSigmaCRC16;
using tav::Checksum;

void require(bool holds) {
    if (!holds)
        __builtin_trap();
}

ByteView ascii(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint16_t crcOver(uint16_t start, ByteView data) {
    return calcSigmaCRC16(start, data, 0, data.size());
}

// The same CRC computed a byte at a time from a table built from CRC_POLY.
uint16_t tableCrc(uint16_t crc, ByteView data) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned reg = byte << 8;
            for (int bit = 0; bit < 8; ++bit)
                reg = (reg & 0x8000) ? (reg << 1) ^ tav::CRC_POLY : reg << 1;
            t[byte] = static_cast<uint16_t>(reg);
        }
        return t;
    }();
    for (const uint8_t byte : data)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
    return crc;
}

void checkKnownAnswers() {
    const ByteView digits = ascii("123456789");
    // CRC-16/SPI-FUJITSU (start 0x1D0F), CRC-16/XMODEM (start 0) and
    // CRC-16/IBM-3740 (start 0xFFFF) share this polynomial and its plain form.
    require(crcOver(tav::CRC16_START, digits) == 0xE5CC);
    require(crcOver(0x0000, digits) == 0x31C3);
    require(crcOver(0xFFFF, digits) == 0x29B1);
    require(crcOver(tav::CRC16_START, Bytes{0x00}) == tav::CRC16_START_RX_EXT);
    require(calcSigmaCRC16(0x1234, digits, 3, 0) == 0x1234);
    // Vendor parameters on the wire: uart 115200, update 0x78000, a 4-byte
    // flash write at 0x78000, and the empty success answer.
    require(crcOver(tav::CRC16_START, Bytes{0x00, 0xC2, 0x01, 0x00}) == 0x75B6);
    require(crcOver(tav::CRC16_START, Bytes{0x00, 0x80, 0x07, 0x00}) == 0xACDD);
    require(crcOver(tav::CRC16_START, Bytes{0x00, 0x80, 0x07, 0x00, 1, 2, 3, 4}) == 0x8F82);
    require(crcOver(tav::CRC16_START, Bytes{0x00, 0x00}) == 0x84C0);
    require(crcOver(tav::CRC16_START, Bytes{0x01, 0x00}) == 0xB7F1);

    require(Checksum(digits) == 0xCE);
    require(Checksum(Bytes{0x03, 0x00, 0x08}) == 0xF4);
    require(Checksum(Bytes{}) == 0xFF);

    require(tav::pktavCrc32(digits) == 0xCBF43926);
    require(tav::pktavCrc32(Bytes{}) == 0);
    const tav::Md5Digest empty{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                               0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    const tav::Md5Digest abc{0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                             0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    require(tav::pktavMd5(Bytes{}) == empty);
    require(tav::pktavMd5(ascii("abc")) == abc);
}

// Cut points 0 <= c1 <= ... <= size splitting the data into pieces.
std::vector<size_t> cutPoints(FuzzedDataProvider& input, size_t size) {
    std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 8));
    for (size_t& cut : cuts)
        cut = input.ConsumeIntegralInRange<size_t>(0, size);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(size);
    return cuts;
}

void checkCrc16(uint16_t start, ByteView data, const std::vector<size_t>& cuts, size_t erased) {
    const uint16_t once = crcOver(start, data);
    uint16_t byOffset = start;
    uint16_t bySpan = start;
    size_t from = 0;
    for (const size_t cut : cuts) {
        byOffset = calcSigmaCRC16(byOffset, data, from, cut - from);
        bySpan = crcOver(bySpan, data.subspan(from, cut - from));
        from = cut;
    }
    require(byOffset == once && bySpan == once);
    require(tableCrc(start, data) == once);

    Bytes closed(data.begin(), data.end());
    closed.push_back(static_cast<uint8_t>(once >> 8));
    closed.push_back(static_cast<uint8_t>(once & 0xFF));
    require(crcOver(start, closed) == 0);

    Bytes padded(data.begin(), data.end());
    padded.resize(data.size() + erased, 0xFF);
    require(calcSigmaCRC16(start, data, 0, padded.size()) == crcOver(start, padded));
    require(calcSigmaCRC16(start, data, data.size() + 1, erased) ==
            crcOver(start, Bytes(erased, 0xFF)));

    Bytes afterZero{0x00};
    afterZero.insert(afterZero.end(), data.begin(), data.end());
    require(crcOver(tav::CRC16_START_RX_EXT, data) == crcOver(tav::CRC16_START, afterZero));
}

void checkXor(ByteView data, const std::vector<size_t>& cuts) {
    const uint8_t once = Checksum(data);
    uint8_t combined = 0xFF;
    size_t from = 0;
    for (const size_t cut : cuts) {
        // Each piece's checksum carries the 0xFF start once more.
        combined ^= Checksum(data.subspan(from, cut - from)) ^ 0xFF;
        from = cut;
    }
    require(combined == once);
    Bytes closed(data.begin(), data.end());
    closed.push_back(once);
    require(Checksum(closed) == 0);
}

void checkDigests(ByteView data, const std::vector<size_t>& cuts) {
    uLong crc = crc32(0L, Z_NULL, 0);
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    require(md5 && EVP_DigestInit_ex(md5, EVP_md5(), nullptr) == 1);
    size_t from = 0;
    for (const size_t cut : cuts) {
        crc = crc32_z(crc, data.data() + from, cut - from);
        require(EVP_DigestUpdate(md5, data.data() + from, cut - from) == 1);
        from = cut;
    }
    tav::Md5Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(md5, digest.data(), &length) == 1 && length == digest.size());
    EVP_MD_CTX_free(md5);
    require(tav::pktavCrc32(data) == crc);
    require(tav::pktavMd5(data) == digest);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    checkKnownAnswers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const auto start = input.ConsumeIntegral<uint16_t>();
    const auto erased = input.ConsumeIntegralInRange<size_t>(0, 64);
    const Bytes data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, size));
    const std::vector<size_t> cuts = cutPoints(input, data.size());
    checkCrc16(start, data, cuts, erased);
    checkXor(data, cuts);
    checkDigests(data, cuts);
    return 0;
}
