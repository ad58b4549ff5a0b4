// The simulated flash: runs of written bytes, and the flash-write command.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/adapter_simulator.h"
#include "core/hci_wire.h"
#include "core/sparse_flash.h"
#include "hex.h"

namespace tav::sim {

// Failure messages show a run as its address and hex bytes.
void PrintTo(const SparseFlash::Run& run, std::ostream* os) {
    *os << "0x" << std::hex << run.address << ":" << splitHexBuff(run.data, 64, "", true);
}

namespace {

using test::hex;

// Serves both as a write to make and as a run to expect. data holds hex text, turned into bytes by
// hex() only when the test runs.
struct Write {
    uint64_t address;
    const char* data;
};

// The writes are applied in the order listed, and that order matters where they overlap. The runs
// are listed by rising address, since the test compares the whole vector in order. The name
// becomes the test's suffix, so it must be unique and made of letters, digits and underscores.
struct FlashCase {
    const char* name;
    std::vector<Write> writes;
    std::vector<Write> runs;
};

class FlashRuns : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashRuns, MergeAndOverwrite) {
    SparseFlash flash;
    for (const Write& write : GetParam().writes) {
        flash.write(write.address, hex(write.data));
    }
    std::vector<SparseFlash::Run> expected;
    // The sum of the expected run sizes, not of the written sizes, so a byte written twice counts
    // once: overlap_tail writes 3 + 2 bytes and stores 4.
    size_t total = 0;
    for (const Write& run : GetParam().runs) {
        expected.push_back({run.address, hex(run.data)});
        total += expected.back().data.size();
    }
    EXPECT_EQ(flash.runs(), expected);
    EXPECT_EQ(flash.storedBytes(), total);
}

// Runs that touch or overlap become one, and the later write wins. In cover_several the last write
// covers 0x100 to 0x105, so of the older bytes just the 04 at 0x106 survives, giving one run of
// seven bytes. top_of_32_bits joins across 0x100000000, which a 32-bit address would wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Writes, FlashRuns,
    ::testing::Values(
        FlashCase{"single", {{0x100, "01 02"}}, {{0x100, "01 02"}}},
        FlashCase{"empty_write", {{0x100, ""}}, {}},
        FlashCase{"append", {{0x100, "01 02"}, {0x102, "03"}}, {{0x100, "01 02 03"}}},
        FlashCase{"gap", {{0x100, "01"}, {0x102, "03"}}, {{0x100, "01"}, {0x102, "03"}}},
        FlashCase{"prepend", {{0x102, "03"}, {0x100, "01 02"}}, {{0x100, "01 02 03"}}},
        FlashCase{"overwrite_middle",
                  {{0x100, "01 02 03 04"}, {0x101, "AA BB"}},
                  {{0x100, "01 AA BB 04"}}},
        FlashCase{
            "overlap_tail", {{0x100, "01 02 03"}, {0x102, "AA BB"}}, {{0x100, "01 02 AA BB"}}},
        FlashCase{
            "overlap_head", {{0x102, "03 04"}, {0x100, "AA BB CC"}}, {{0x100, "AA BB CC 04"}}},
        FlashCase{"bridge_two_runs",
                  {{0x100, "01"}, {0x104, "05"}, {0x101, "AA BB CC"}},
                  {{0x100, "01 AA BB CC 05"}}},
        FlashCase{"cover_several",
                  {{0x101, "01"}, {0x103, "02"}, {0x105, "03 04"}, {0x100, "AA BB CC DD EE FF"}},
                  {{0x100, "AA BB CC DD EE FF 04"}}},
        FlashCase{
            "top_of_32_bits", {{0xFFFFFFFF, "01"}, {0x100000000, "02"}}, {{0xFFFFFFFF, "01 02"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashRead, UnwrittenBytesReadErased) {
    SparseFlash flash;
    flash.write(0x10, hex("01 02"));
    flash.write(0x14, hex("05"));
    // The read covers 0x0F to 0x15: one erased byte, the run at 0x10, a gap of two, the byte at
    // 0x14 and one erased byte after it.
    EXPECT_EQ(flash.read(0x0F, 7), hex("FF 01 02 FF FF 05 FF"));
    EXPECT_EQ(flash.read(0x100, 2), hex("FF FF"));
}

TEST(FlashWriteCommand, AnImageWrittenInPiecesIsOneRun) {
    AdapterSimulator adapter;
    Bytes image(100);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    // 100 bytes in steps of 32 make pieces of 32, 32, 32 and 4 bytes, at 0x78000, 0x78020, 0x78040
    // and 0x78060.
    for (size_t offset = 0; offset < image.size(); offset += 32) {
        Bytes arguments = tav_int_toarr(0x78000 + static_cast<int64_t>(offset), 4);
        const size_t size = std::min<size_t>(32, image.size() - offset);
        arguments.insert(arguments.end(), image.begin() + static_cast<long>(offset),
                         image.begin() + static_cast<long>(offset + size));
        // The answer is the same for each piece, the short last one included. ASSERT stops at the
        // first wrong answer, as the later pieces would then tell nothing new.
        ASSERT_EQ(adapter.receive(vendorCommandPacket(kOpcodeFlashWrite, arguments), 0.0),
                  hex("04 0E 08 01 02 FF 00 C0 84 00 00"));
    }
    const std::vector<SparseFlash::Run> expected = {{0x78000, image}};
    EXPECT_EQ(adapter.flash().runs(), expected);
}

TEST(FlashWriteCommand, RefusedWritesStoreNothing) {
    SimConfig config;
    config.flashSize = 0x80000;
    AdapterSimulator adapter(config);
    // Four bytes ending exactly at the flash end are taken; one more byte is not.
    Bytes fits = tav_int_toarr(0x7FFFC, 4);
    fits.insert(fits.end(), {1, 2, 3, 4});
    // 0x7FFFD + 4 is 0x80001, one past the configured size.
    Bytes over = tav_int_toarr(0x7FFFD, 4);
    over.insert(over.end(), {1, 2, 3, 4});
    adapter.receive(vendorCommandPacket(kOpcodeFlashWrite, fits), 0.0);
    // Vendor status 4 (outside the flash), CRC 0x4804.
    EXPECT_EQ(adapter.receive(vendorCommandPacket(kOpcodeFlashWrite, over), 0.0),
              hex("04 0E 08 01 02 FF 00 04 48 04 00"));
    // A bad CRC stores nothing either.
    adapter.receive(hex("01 02 FF 07 00 00 00 00 00 00 AA"), 0.0);
    // Three of the refused write's four bytes lie inside the flash, yet none is stored: a write is
    // taken whole or not at all.
    const std::vector<SparseFlash::Run> expected = {{0x7FFFC, hex("01 02 03 04")}};
    EXPECT_EQ(adapter.flash().runs(), expected);
}

}  // namespace
}  // namespace tav::sim
