// tav_pktav info: the decoder's findings, as text and as JSON, and an exit
// status that says whether the bootloader command would accept the file.
#include <nlohmann/json.hpp>

#include "pktav_test_support.h"

namespace tav::test {
namespace {

using Sign = TAVProgSign;
namespace fs = std::filesystem;

// The value printed after "label:" on its own line.
std::optional<std::string> valueOf(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The match is anchored at the start of the line and includes the colon, so asking for
        // "Chip" does not pick up the "Chip family:" line. The first matching line wins.
        if (line.rfind(label + ":", 0) == 0) {
            // The search starts just past the label's colon and skips the spaces that align the
            // values. Later colons stay in the value, as in "86400 (1970-01-02 00:00:00 UTC)". A
            // label with nothing after it gives an empty string, which differs from the nullopt of
            // a missing label.
            const size_t value = line.find_first_not_of(' ', label.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::nullopt;
}

class Info : public ::testing::Test {
  protected:
    // Packs one encrypted and compressed APP container that the tests of this fixture read. A
    // fatal failure here keeps the test body from running, so no test goes on without the
    // container.
    void SetUp() override {
        writeBytes(dir_.path() / "fw.bin", firmwareImage(1500));
        profile_ = dir_.write("profile.json", Sign::keyProfileJson(testKey()));
        ASSERT_EQ(runTool({"pack", "-t", "APP", "-c", "ZGM230SB27HGN", "-a", "0x2000", "-V",
                           "0x01020304", "-z", "-k", profile_, "--timestamp", "86400",
                           (dir_.path() / "fw.bin").string(), container_.string()})
                      .status,
                  0);
    }

    TempDir dir_;
    std::string profile_;
    // Built from dir_ by its initializer, so it has to stay declared after dir_: members are
    // initialized in order of declaration.
    fs::path container_ = dir_.path() / "fw.pktav";
};

// No key is given here, so the payload check stays undone. That alone must not refuse the file:
// the status is still 0 and "Accepted" still reads yes. The timestamp 86400 is exactly one day
// after the epoch, hence 1970-01-02.
TEST_F(Info, TextNamesEveryFieldAndCheck) {
    const ToolRun run = runTool({"info", container_.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Type", "3 (APP)"},
        {"Chip family", "2 (ZGM23)"},
        {"Chip", "3 (ZGM230SB27HGN)"},
        {"Structure version", "1"},
        {"Base address", "0x00002000"},
        {"Application version", "0x01020304"},
        {"Timestamp", "86400 (1970-01-02 00:00:00 UTC)"},
        {"File name", "fw.bin"},
        {"Object format", "BIN|AES|LZ4"},
        {"Compressed", "yes"},
        {"Encrypted", "yes"},
        {"Signed", "yes"},
        {"Check signature record", "OK"},
        {"Check inner record", "OK"},
        {"Check payload", "not checked: encrypted, give --key-profile"},
        {"Accepted", "yes"},
    };
    for (const auto& [label, value] : expected) {
        EXPECT_EQ(valueOf(run.out, label), value) << label << "\n" << run.out;
    }
}

TEST_F(Info, JsonIsOneObjectWithTheSameFindings) {
    const ToolRun run = runTool({"info", "--json", "-k", profile_, container_.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["accepted"], true);
    EXPECT_EQ(json["type_name"], "APP");
    EXPECT_EQ(json["chip_name"], "ZGM230SB27HGN");
    EXPECT_EQ(json["base_addr"], 0x2000);
    EXPECT_EQ(json["version_app"], 0x01020304);
    EXPECT_EQ(json["compressed"], true);
    EXPECT_EQ(json["sections"]["lz4_struct"]["uncompressed_len"], 1500);
    // Fixes the count before the loop, because a loop over an empty list would pass without
    // checking anything. With the key given, the payload check has to pass as well.
    ASSERT_EQ(json["checks"].size(), 3u);
    for (const auto& check : json["checks"]) {
        EXPECT_EQ(check["state"], "passed") << check.dump();
    }
}

// Each case flips one bit in a fresh copy of the container and expects one named check to fail,
// with exit status 1 and a report that still parses as JSON.
TEST_F(Info, FailedChecksCarryTheCatalogueTextAndStatusOne) {
    struct Case {
        std::string label;
        size_t damaged_at;  // from the end of the file when counted backwards
        bool with_key;
        std::string check;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"MD5", 20, false, "signature record", "The checksum of the decoded data does not match."},
        {"payload under the key", 1, true, "payload",
         "The checksum of the decoded data does not match."},
    };
    for (const Case& c : cases) {
        Bytes file = readBytes(container_);
        // damaged_at counts from 1, so 1 is the last byte of the file and 0 would index past the
        // end. XOR with 1 changes the byte whatever its value was.
        file[file.size() - c.damaged_at] ^= 0x01;
        if (c.with_key) {
            // Renews the MD5 after the damage, so that the flipped byte is left for the payload
            // check to find.
            TAVProgSignWriter::sealMd5(file);
        }
        const fs::path damaged = dir_.path() / "damaged.pktav";
        writeBytes(damaged, file);
        std::vector<std::string> args = {"info", "--json", damaged.string()};
        if (c.with_key) {
            // Options go in right after the subcommand, giving info -k PROFILE --json FILE.
            args.insert(args.begin() + 1, {"-k", profile_});
        }
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 1) << c.label;
        const nlohmann::json json = nlohmann::json::parse(run.out);
        // Without this flag, a report that leaves out the expected check would pass, since the
        // expectations inside the loop would not run.
        bool found = false;
        for (const auto& check : json["checks"]) {
            if (check["name"] == c.check) {
                found = true;
                EXPECT_EQ(check["state"], "failed") << c.label;
                EXPECT_EQ(check["text"], c.text) << c.label;
            }
        }
        EXPECT_TRUE(found) << c.label << ": " << run.out;
    }
}

// A file name may hold bytes that are not UTF-8 (Linux allows any but '/'
// and NUL); the JSON report still has to be JSON, with U+FFFD in their place.
TEST(InfoJson, NamesThatAreNotUtf8ComeOutWithReplacementCharacters) {
    // The byte FF occurs nowhere in valid UTF-8, so this name cannot be written to JSON as it
    // stands.
    const std::string notUtf8 = "\xFF";
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
    TempDir dir;
    const fs::path image = dir.path() / ("fw" + notUtf8 + ".bin");
    const fs::path container = dir.path() / ("fw" + notUtf8 + ".pktav");
    writeBytes(image, firmwareImage(300));
    ASSERT_EQ(runTool({"pack", "-t", "APP", "-c", "ZGM230SB27HGN", "-a", "0x2000", "-V", "0x1",
                       image.string(), container.string()})
                  .status,
              0);

    const ToolRun run = runTool({"info", "--json", container.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, and the
    // assertion below can then print the raw output.
    const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"file", (dir.path() / ("fw" + replacement + ".pktav")).string()},
        {"filename", "fw.bin"},  // a container keeps the ASCII of a name only
    };
    for (const auto& [key, value] : expected) {
        // A missing key yields the empty default and so fails as a plain mismatch.
        EXPECT_EQ(json.value(key, ""), value) << key;
    }
}

}  // namespace
}  // namespace tav::test
