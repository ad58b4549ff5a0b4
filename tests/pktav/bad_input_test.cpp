// Every bad input gives a message naming the problem, a non-zero status and
// no output file, not even a temporary one.
#include "pktav_test_support.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;
namespace fs = std::filesystem;

// Drives the packing tool through a table of bad inputs and checks how each run fails. For each
// row the test makes a new folder, fills it with good inputs, lets the row add its own broken file
// and build the command line, then runs the tool. The exit status and message are compared with
// the row, and the folder listing with the one taken just before the run. A row should be wrong in
// one respect only, since an earlier complaint would hide the message it expects.
const std::string CHIP = "EFR32MG21A020F1024IM32";

// The inputs a case may refer to, made once per case in its own folder.
struct Inputs {
    std::string image;      // a good 2000-byte binary
    std::string hex;        // a good Intel HEX file
    std::string container;  // a good plain container
    std::string encrypted;  // a good encrypted container
    std::string profile;    // a good key profile
    std::string out;        // where the output would go
};

// One row of the table. The arguments come from a function because the paths in them exist only
// once the case's folder has been made.
struct BadInputCase {
    std::string label;
    // Writes any extra input the case needs; returns the arguments.
    std::function<std::vector<std::string>(const TempDir&, const Inputs&)> args;
    // In this table 2 stands for a command line that does not parse, such as an invalid option
    // value or a missing --chip; 1 stands for input or a combination of options refused after
    // that.
    int status;
    std::string message;  // a part of what standard error must say
};

// Fills the folder with inputs the tool accepts, using the tool itself for the two containers. The
// path in out is only named, not created, so a file found there later must come from the run under
// test.
Inputs makeInputs(const TempDir& dir) {
    Inputs in;
    in.image = (dir.path() / "image.bin").string();
    writeBytes(in.image, firmwareImage(2000));
    // The last byte of a HEX record brings the sum of its bytes to zero modulo 256:
    // 04+00+00+00+01+02+03+04 = 0x0E, so the checksum is 0xF2.
    in.hex = dir.write("image.hex", ":0400000001020304F2\n:00000001FF\n");
    in.profile = dir.write("profile.json", Sign::keyProfileJson(testKey()));
    in.container = (dir.path() / "good.pktav").string();
    in.encrypted = (dir.path() / "secret.pktav").string();
    // Extra options go before the two positional paths. A failed pack is reported here, so a
    // broken set-up is not mistaken for a failure of the case itself.
    const auto pack = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> args = {"pack", "-t", "APP", "-c", CHIP, "-a", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(in.image);
        args.push_back(out);
        EXPECT_EQ(runTool(args).status, 0);
    };
    pack({}, in.container);
    pack({"-k", in.profile}, in.encrypted);
    in.out = (dir.path() / "out.result").string();
    return in;
}

// Places the options before the input and sends the result to in.out, the path the test later
// checks for. Cases with two input files build their arguments by hand, as this takes one.
std::vector<std::string> packArgs(std::vector<std::string> options, const std::string& input,
                                  const Inputs& in) {
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(in.out);
    return args;
}

// Builds the table. The row functions capture by value because they run after this function has
// returned, when its locals app and with are gone.
std::vector<BadInputCase> badInputCases() {
    using Args = std::vector<std::string>;
    // A complete, valid set of options for an application. The address is included because a
    // binary flash image is refused without one.
    const Args app = {"-t", "APP", "-c", CHIP, "-a", "0"};
    // Takes base by value, so each row extends its own copy and app stays as it is.
    const auto with = [](Args base, const Args& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    return {
        {"missing input",
         [=](const TempDir& d, const Inputs& in) {
             return packArgs(app, (d.path() / "absent.bin").string(), in);
         },
         1, "no such file"},
        {"HEX with a bad digit",
         [=](const TempDir& d, const Inputs& in) {
             // The G stands where a hex digit belongs. The expected text is the file's name, so
             // the message must say which file is bad.
             return packArgs(app, d.write("bad.hex", ":04000000010G0304F2\n:00000001FF\n"), in);
         },
         1, "bad.hex"},
        {"HEX with a bad checksum",
         [=](const TempDir& d, const Inputs& in) {
             // The good record with its checksum one too high, F3 instead of F2; the data bytes
             // are unchanged.
             return packArgs(app, d.write("sum.hex", ":0400000001020304F3\n:00000001FF\n"), in);
         },
         1, "checksum"},
        {"HEX with overlapping records",
         [=](const TempDir& d, const Inputs& in) {
             // The first record covers addresses 0 to 3 and the second 2 to 5, so bytes 2 and 3
             // are given twice. Both checksums are right, which leaves the overlap as the only
             // error.
             return packArgs(app,
                             d.write("overlap.hex",
                                     ":0400000001020304F2\n"
                                     ":0400020001020304F0\n:00000001FF\n"),
                             in);
         },
         1, "multiple"},
        {"HEX without data",
         [=](const TempDir& d, const Inputs& in) {
             return packArgs(app, d.write("empty.hex", ":00000001FF\n"), in);
         },
         1, "no data"},
        {"S-record cut short",
         [=](const TempDir& d, const Inputs& in) {
             // The count 07 promises seven bytes: two of address, four of data and a checksum.
             // Only five follow.
             return packArgs(app, d.write("cut.srec", "S1070000010203\n"), in);
         },
         1, "cut.srec"},
        {"HEX spanning 4 MiB",
         [=](const TempDir& d, const Inputs& in) {
             // One byte at 0 and one at 0x400000: the range is 4 MiB + 1.
             return packArgs(app,
                             d.write("wide.hex",
                                     ":0100000001FE\n:020000040040BA\n"
                                     ":0100000002FD\n:00000001FF\n"),
                             in);
         },
         1, "fewer than 4194304"},
        {"binary of 4 MiB",
         [=](const TempDir& d, const Inputs& in) {
             const fs::path big = d.path() / "big.bin";
             // Exactly 4194304 bytes, the smallest size that breaks the limit, since an image must
             // have fewer. The fill is not 0xFF, so the image does not count as erased.
             writeBytes(big, Bytes(size_t{4} << 20, 0x42));
             return packArgs(app, big.string(), in);
         },
         1, "fewer than 4194304"},
        {"only erased bytes",
         [=](const TempDir& d, const Inputs& in) {
             const fs::path erased = d.path() / "erased.bin";
             writeBytes(erased, Bytes(64, 0xFF));
             return packArgs(app, erased.string(), in);
         },
         1, "empty"},
        {"unknown chip",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "APP", "-c", "EFR32XX", "-a", "0"}, in.image, in);
         },
         1, "unknown chip name \"EFR32XX\""},
        {"chip name in lower case",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "APP", "-c", "efr32mg21a020f1024im32", "-a", "0"}, in.image,
                             in);
         },
         1, "unknown chip name"},
        {"missing key profile",
         [=](const TempDir& d, const Inputs& in) {
             return packArgs(with(app, {"-k", (d.path() / "none.json").string()}), in.image, in);
         },
         1, "No such file exists"},
        {"key profile with a short key",
         [=](const TempDir& d, const Inputs& in) {
             // Valid JSON with both fields present, but the key is only two bytes long.
             const std::string bad = d.write("short.json", R"({"key": "0011", "iv": "00"})");
             return packArgs(with(app, {"-k", bad}), in.image, in);
         },
         1, "The file is not valid"},
        {"key profile not JSON",
         [=](const TempDir& d, const Inputs& in) {
             return packArgs(with(app, {"-k", d.write("bad.json", "key=1")}), in.image, in);
         },
         1, "The file is not valid"},
        {"compressed SE image",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "SE", "-c", CHIP, "-z"}, in.image, in);
         },
         1, "a SE image cannot be compressed"},
        {"compressed programmer-board bootloader",
         [=](const TempDir&, const Inputs& in) {
             // The address is given so that compression is the only thing left to refuse.
             return packArgs({"-t", "BOOT PROG", "-c", CHIP, "-a", "0", "-z"}, in.image, in);
         },
         1, "a BOOT PROG image cannot be compressed"},
        {"compressed key pair",
         [=](const TempDir& d, const Inputs& in) {
             return Args{"pack",
                         "-t",
                         "KEY",
                         "-c",
                         CHIP,
                         "-z",
                         d.write("k.txt", std::string(32, '1')),
                         d.write("s.txt", std::string(128, '2')),
                         in.out};
         },
         1, "a KEY image cannot be compressed"},
        {"key file of the wrong length",
         [=](const TempDir& d, const Inputs& in) {
             // Thirty hex digits make 15 bytes, one short of the 16 a key needs. The second file
             // is well formed, so the complaint must be about the first.
             return Args{"pack",
                         "-t",
                         "KEY",
                         "-c",
                         CHIP,
                         d.write("k.txt", std::string(30, '1')),
                         d.write("s.txt", std::string(128, '2')),
                         in.out};
         },
         1, "is 16 bytes, the file holds 15"},
        {"signing token not hex",
         [=](const TempDir& d, const Inputs& in) {
             return Args{"pack",
                         "-t",
                         "KEY",
                         "-c",
                         CHIP,
                         d.write("k.txt", std::string(32, '1')),
                         d.write("s.txt", "X: not hex\n"),
                         in.out};
         },
         1, "not hex text"},
        {"binary flash image without address",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "APP", "-c", CHIP}, in.image, in);
         },
         1, "--base-address"},
        {"SE image with an address",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "SE", "-c", CHIP, "-a", "16"}, in.image, in);
         },
         1, "base address 0"},
        {"SE image from HEX",
         [=](const TempDir&, const Inputs& in) {
             // Uses the good HEX file, so the format is refused for this image type and not for
             // its content.
             return packArgs({"-t", "SE", "-c", CHIP}, in.hex, in);
         },
         1, "--input-format bin"},
        {"product identifier on a bootloader",
         [=](const TempDir&, const Inputs& in) {
             return packArgs(
                 {"-t", "BOOT", "-c", CHIP, "-a", "0", "--product-id", std::string(32, 'a')},
                 in.image, in);
         },
         1, "only an application image"},
        {"image that does not compress",
         [=](const TempDir& d, const Inputs& in) {
             // A fixed-seed generator gives the same noise on each run, and taking the top byte of
             // the state leaves nothing for the compressor to shorten. The last byte is set to 0,
             // so the file cannot end in an erased 0xFF byte.
             Bytes noise(20000);
             uint32_t state = 99;
             for (uint8_t& byte : noise) {
                 state = state * 1664525u + 1013904223u;
                 byte = static_cast<uint8_t>(state >> 24);
             }
             noise.back() = 0;
             const fs::path path = d.path() / "noise.bin";
             writeBytes(path, noise);
             return packArgs(with(app, {"-z"}), path.string(), in);
         },
         1, "the image does not compress"},
        {"run that does not compress longer than the max chunk",
         [=](const TempDir& d, const Inputs& in) {
             // The zeros shrink the whole below the image's size, but the
             // noise stays one sequence of about 10000 literals.
             Bytes image(10000);
             // The first 10000 bytes are noise and the rest zeros up to 40000, ending in a 1. The
             // file as a whole therefore compresses and gets past the check of the case above, and
             // the noise then exceeds the 8192 limit.
             uint32_t state = 7;
             for (uint8_t& byte : image) {
                 state = state * 1664525u + 1013904223u;
                 byte = static_cast<uint8_t>(state >> 24);
             }
             image.resize(40000, 0);
             image.back() = 1;
             const fs::path path = d.path() / "long_run.bin";
             writeBytes(path, image);
             return packArgs(with(app, {"-z"}), path.string(), in);
         },
         1, "a container allows at most 8192"},
        {"HEX base address far below the data",
         [=](const TempDir& d, const Inputs& in) {
             // The extended address record puts the data at 0x08000000, which is 134217728.
             // Counted from base address 0, its four bytes end at 134217732, the span in the
             // message.
             return packArgs({"-t", "APP", "-c", CHIP, "-a", "0"},
                             d.write("high.hex",
                                     ":020000040800F2\n:0400000001020304F2\n"
                                     ":00000001FF\n"),
                             in);
         },
         1, "from --base-address on the image spans 134217732 bytes"},
        {"HEX base address above the data",
         [=](const TempDir&, const Inputs& in) {
             // The data in the good HEX file starts at 0, below the requested 0x100.
             return packArgs({"-t", "APP", "-c", CHIP, "-a", "0x100"}, in.hex, in);
         },
         1, "lies above"},
        {"extract a damaged container",
         [=](const TempDir& d, const Inputs& in) {
             // One flipped bit in an otherwise good container must be enough for the checksum to
             // catch.
             Bytes file = readBytes(in.container);
             file[100] ^= 0x40;
             const fs::path damaged = d.path() / "damaged.pktav";
             writeBytes(damaged, file);
             return Args{"extract", damaged.string(), in.out};
         },
         1, "The checksum of the decoded data does not match."},
        {"extract encrypted without a profile",
         [=](const TempDir&, const Inputs& in) {
             return Args{"extract", in.encrypted, in.out};
         },
         1, "Specify the key profile for pktav."},
        {"extract with the wrong key",
         [=](const TempDir& d, const Inputs& in) {
             // The profile is well formed and differs from the right one in a single key bit. The
             // wrong key shows only through the checksum of what it decodes to, hence the same
             // message as for a damaged file.
             KeyProfile other = testKey();
             other.key[0] ^= 1;
             return Args{"extract", "-k", d.write("other.json", Sign::keyProfileJson(other)),
                         in.encrypted, in.out};
         },
         1, "The checksum of the decoded data does not match."},
        {"key files of an application",
         [=](const TempDir& d, const Inputs& in) {
             // The keys format takes two output paths. The second is in the same folder, so the
             // comparison of listings covers it too.
             return Args{"extract",    "-f",   "keys",
                         in.container, in.out, (d.path() / "token.txt").string()};
         },
         1, "only a KEY container holds key files; this one holds APP"},
        {"extract a file too small",
         [=](const TempDir& d, const Inputs& in) {
             return Args{"extract", d.write("tiny.pktav", "tiny"), in.out};
         },
         1, "The data to decode is too small."},
        {"unknown image type",
         [=](const TempDir&, const Inputs& in) {
             // The type is spelled BOOT in capitals; lower case is rejected while the options are
             // parsed, hence status 2.
             return packArgs({"-t", "boot", "-c", CHIP}, in.image, in);
         },
         2, "invalid value for --type"},
        {"pack without a chip",
         [=](const TempDir&, const Inputs& in) {
             return packArgs({"-t", "APP", "-a", "0"}, in.image, in);
         },
         2, "--chip"},
        {"address out of range",
         [=](const TempDir&, const Inputs& in) {
             // 0x100000000 is 2^32, the first value that does not fit in 32 bits.
             return packArgs({"-t", "APP", "-c", CHIP, "-a", "0x100000000"}, in.image, in);
         },
         2, "invalid value for --base-address"},
        {"extract to an unknown format",
         [=](const TempDir&, const Inputs& in) {
             return Args{"extract", "-f", "elf", in.container, in.out};
         },
         2, "invalid value for --format"},
    };
}

// Uses EXPECT throughout, so one failing row does not hide the rows after it; the label in each
// message tells which row it was.
TEST(BadInput, FailsWithAMessageAndLeavesNoOutput) {
    for (const BadInputCase& c : badInputCases()) {
        TempDir dir;
        const Inputs in = makeInputs(dir);
        const std::vector<std::string> args = c.args(dir, in);
        // Must come after args(), which may write the case's own input, and before the run.
        // Otherwise that input would count as a file left behind.
        const std::vector<std::string> with_inputs = filesIn(dir.path());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos)
            << c.label << ": the message was: " << run.err;
        EXPECT_FALSE(fs::exists(in.out)) << c.label;
        // Catches what the check of in.out cannot: temporary files under other names, a second
        // output, or an input that the run removed.
        EXPECT_EQ(filesIn(dir.path()), with_inputs) << c.label << ": a file was left behind";
    }
}

// Here the input and options are good and only the destination is wrong: neither of the two
// folders above the output file exists. The tool must report that it cannot create a file there.
TEST(BadInput, OutputIntoAMissingFolderFailsCleanly) {
    TempDir dir;
    const Inputs in = makeInputs(dir);
    const std::string out = (dir.path() / "no" / "such" / "out.pktav").string();
    const ToolRun run = runTool({"pack", "-t", "APP", "-c", CHIP, "-a", "0", in.image, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create a file in"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tav::test
