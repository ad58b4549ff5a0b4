// Against tools nobody here wrote: srec_cat (srecord) makes the Intel HEX and
// S-record files and reads ours back; the lz4 program decodes the frame
// rebuilt from a packed block.
#include "pktav_test_support.h"
#include "run_process.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;
namespace fs = std::filesystem;

// Kept as text because it goes to two programs: pack takes it as the base address, srec_cat as an
// offset, once with a minus sign put in front.
const std::string BASE_TEXT = "0x08000000";
const std::string CHIP = "EFR32MG21A020F1024IM32";

// Everything of a decoded container but the FILEMD5 section, which is the
// MD5 of the input file and so differs between a binary and its HEX text.
struct Comparable {
    Bytes inner;
    std::optional<std::string> filename;
    std::optional<uint32_t> fw_crc32;
    // The optional fields also compare by presence: a container with the section and one without
    // it are unequal.
    std::optional<uint32_t> aes_crc;
    std::optional<uint32_t> lz4_compressed_len;
    // The defaulted comparison covers each member, so a field added to the struct takes part
    // without further code.
    bool operator==(const Comparable&) const = default;
};

// Decodes a container and keeps the fields that should not depend on the input format. A gtest
// ASSERT needs a function returning void, so a failed decode is recorded with EXPECT and an empty
// value is returned. Two such values compare equal, but the recorded failure still fails the test.
Comparable comparableOf(const fs::path& container) {
    const PktavDecodeResult r = decodeFile(container);
    EXPECT_EQ(r.error, Sign::ERROR_OK) << container << ": " << r.error_str.value_or("");
    if (r.error != Sign::ERROR_OK) {
        return {};
    }
    // The extension data is dereferenced only after the error check above.
    const PktavExt& ext = *r.pktav_ext;
    return {*r.pktav_data, ext.filename_full_original, ext.fw_crc32, ext.aes_key_crcr32,
            ext.lz4_struct ? std::optional(ext.lz4_struct->compressed_len) : std::nullopt};
}

class SRecordInterop : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        const std::optional<std::string> found = toolPath("srec_cat");
        if (!found) {
            // A skip raised in SetUp also skips the test body, so srec_cat_ is set whenever a body
            // runs.
            GTEST_SKIP() << "srec_cat is not installed (scripts/setup installs srecord)";
        }
        srec_cat_ = *found;
    }

    // pack with the settings every variant shares; compressed by parameter.
    ToolRun pack(const std::vector<std::string>& input_args, const fs::path& out) {
        // Name and timestamp are fixed because the results are compared with each other: inputs
        // called fw.bin and fw.hex, packed at different moments, must not differ for those
        // reasons. The caller's input_args carry the input file and, for a binary, its base
        // address; the output goes last, as pack expects.
        std::vector<std::string> args = {"pack",       "-t", "APP",    "-c", CHIP,
                                         "-V",         "7",  "--name", "fw", "--timestamp",
                                         "1700000000", "-k", profile_};
        if (GetParam()) {
            args.push_back("-z");
        }
        args.insert(args.end(), input_args.begin(), input_args.end());
        args.push_back(out.string());
        return runTool(args);
    }

    std::string srec_cat_;
    TempDir dir_;
    // Written into dir_ during construction, so dir_ has to be declared first.
    std::string profile_ = dir_.write("profile.json", Sign::keyProfileJson(testKey()));
};

TEST_P(SRecordInterop, HexAndSRecordFromSrecCatPackLikeTheBinary) {
    const Bytes image = firmwareImage(5000);
    const fs::path bin = dir_.path() / "fw.bin";
    writeBytes(bin, image);
    const fs::path hex = dir_.path() / "fw.hex";
    const fs::path srec = dir_.path() / "fw.srec";
    // srec_cat moves the binary to the base address, and both text formats then record that
    // address with the data.
    for (const auto& [out, format] : {std::pair{hex, "-intel"}, std::pair{srec, "-motorola"}}) {
        const RunResult made = runProcess(
            {srec_cat_, bin.string(), "-binary", "-offset", BASE_TEXT, "-o", out.string(), format});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    const fs::path from_bin = dir_.path() / "bin.pktav";
    // Only the binary needs -a. The text files are packed without it below, so equal results also
    // show that the address was taken from their records.
    ASSERT_EQ(pack({"-a", BASE_TEXT, bin.string()}, from_bin).status, 0);
    for (const fs::path& text_file : {hex, srec}) {
        const fs::path from_text = dir_.path() / (text_file.filename().string() + ".pktav");
        const ToolRun run = pack({text_file.string()}, from_text);
        ASSERT_EQ(run.status, 0) << text_file << ": " << run.err;
        EXPECT_EQ(comparableOf(from_text), comparableOf(from_bin)) << text_file;
    }
}

TEST_P(SRecordInterop, SrecCatReadsWhatExtractWrites) {
    const Bytes image = firmwareImage(4096 + 32);  // whole blocks: no padding to account for
    const fs::path bin = dir_.path() / "fw.bin";
    writeBytes(bin, image);
    const fs::path container = dir_.path() / "fw.pktav";
    ASSERT_EQ(pack({"-a", BASE_TEXT, bin.string()}, container).status, 0);
    // extract gets no format option here, so the suffix of the output name has to select it. The
    // second item of each pair tells srec_cat how to read the file.
    for (const auto& [name, format] :
         {std::pair{"out.hex", "-intel"}, std::pair{"out.srec", "-motorola"}}) {
        const fs::path text_file = dir_.path() / name;
        ASSERT_EQ(
            runTool({"extract", "-k", profile_, container.string(), text_file.string()}).status, 0);
        const fs::path back = dir_.path() / (std::string(name) + ".bin");
        // The negative offset brings the data from 0x08000000 back to address 0. A binary file
        // holds no addresses, so without this the image would not begin at the start of the file.
        const RunResult converted = runProcess({srec_cat_, text_file.string(), format, "-offset",
                                                "-" + BASE_TEXT, "-o", back.string(), "-binary"});
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(readBytes(back), image) << name;
    }
}

// Bool() supplies false and true, which run each test once as "plain" and once as "lz4". The names
// must be unique and free of punctuation for gtest to accept them.
INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, SRecordInterop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("lz4") : std::string("plain");
                         });

TEST(Lz4Interop, LZ4ProgramDecodesTheFrameRebuiltFromAPackedBlock) {
    const std::optional<std::string> lz4 = toolPath("lz4");
    if (!lz4) {
        GTEST_SKIP() << "lz4 is not installed (scripts/setup installs it)";
    }
    TempDir dir;
    for (const size_t size : {size_t{100}, size_t{700}, size_t{200000}}) {
        // The salt is the size cut to one byte, which gives 100, 188 and 64, so the three images
        // differ in content as well as in length.
        const Bytes image = firmwareImage(size, static_cast<uint8_t>(size));
        const fs::path bin = dir.path() / "fw.bin";
        const fs::path container = dir.path() / "fw.pktav";
        writeBytes(bin, image);
        ASSERT_EQ(runTool({"pack", "-t", "APP", "-c", CHIP, "-a", "0", "-z", bin.string(),
                           container.string()})
                      .status,
                  0)
            << size;
        // Under the default decoder the payload is as stored: prefix, block.
        const Bytes payload = *decodeFile(container).pktav_dict->bin_data;
        // The compressed length comes from the prefix and the block starts after its 13 bytes.
        // Taking exactly block_len bytes keeps anything stored behind the block out of the frame.
        const size_t block_len = tav_costruct_int(payload, 4);
        const ByteView block = ByteView(payload).subspan(13, block_len);
        const fs::path frame = dir.path() / "fw.lz4";
        // The lz4 program reads frames, not bare blocks, so the block is wrapped first. The view
        // points into payload, which has to live until this call is done.
        writeBytes(frame, Sign::_lz4_create_file(block));
        const fs::path decoded = dir.path() / "decoded.bin";
        // Every size writes to the same decoded.bin, so -f is needed to overwrite the result of
        // the previous pass.
        const RunResult run =
            runProcess({*lz4, "-d", "-f", "-q", frame.string(), decoded.string()});
        ASSERT_EQ(run.status, 0) << size << ": " << run.err;
        EXPECT_EQ(readBytes(decoded), image) << size;
    }
}

}  // namespace
}  // namespace tav::test
