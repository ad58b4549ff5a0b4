/*
 * Drives the update, se and bootloader commands end to end against a simulated adapter on a
 * virtual clock. A test sets `config`, writes an input file and calls run, then compares the
 * simulator's flash and command list with the console and the log. A good run reads the version,
 * writes the image in 32-byte pieces, sends a trigger and probes until the adapter is back with a
 * higher version. Tests that loop over cases drop the adapter and clear the streams they compare,
 * so that no case sees the state of the one before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "ble.h"
#include "case_name.h"
#include "flow_fixture.h"
#include "pktav_test_writer.h"
#include "sign.h"

namespace tav::test {
namespace {

constexpr uint16_t kUpdate = BleClass::OPCODE_VENDOR_UPDATE;
constexpr uint16_t kFlash = BleClass::OPCODE_VENDOR_FLASH;
constexpr uint16_t kSoftReset = BleClass::OPCODE_VENDOR_SOFT_RESET;

// The bytes run 3, 10, 17 and so on, and repeat only after 256. Neighbouring 32-byte pieces
// therefore differ, and a piece that is swapped or written at the wrong place shows up when flash
// is read back.
Bytes image(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// The address argument of the last command with this opcode (after its CRC).
std::optional<uint32_t> lastAddress(const sim::AdapterSimulator& adapter, uint16_t opcode) {
    // Overwritten at each match, so the last command wins. It stays empty if the opcode was never
    // sent, and an empty optional equals no address, so the comparison in the calling test fails.
    std::optional<uint32_t> address;
    for (const auto& c : adapter.commands()) {
        if (c.opcode == opcode)
            address = static_cast<uint32_t>(tav_costruct_int(ByteView(c.parameters).subspan(2), 4));
    }
    return address;
}

using UpdateFlowTest = FlowTest;

TEST_F(UpdateFlowTest, ImageGoesToTheTopOfTheWindowAndTheVersionGrows) {
    const Bytes data = image(100);
    const std::string file = writeFile("app.bin", data);
    ASSERT_EQ(run({"update", file, "-d", "sim"}), 0) << logged.str();

    // 100 bytes take one 0x2000 page: the image starts at 0x7C000 - 0x2000.
    EXPECT_EQ(adapter->flash().read(0x7A000, 100), data);
    // Exactly the file's length: 100 bytes go out as three pieces of 32 and one of 4, with no
    // padding to a full piece or page.
    EXPECT_EQ(adapter->flash().storedBytes(), 100U);
    EXPECT_EQ(lastAddress(*adapter, kUpdate), 0x7A000U);

    const std::string out = console.str();
    const std::string head = smallUpdateHead();
    const std::string tail = grownUpdateTail();
    ASSERT_EQ(out.substr(0, head.size()), head);
    // Makes sure that head and tail do not overlap. Otherwise the length computed for `wait` would
    // wrap around, as it is unsigned.
    ASSERT_GE(out.size(), head.size() + tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    const std::string wait = out.substr(head.size(), out.size() - head.size() - tail.size());
    // The number of wait lines depends on how long the restart takes, so the middle part is
    // matched by pattern while head and tail are compared exactly.
    EXPECT_TRUE(std::regex_match(wait, updateWaitLines())) << wait;
}

TEST_F(UpdateFlowTest, WindowRulesOfTheThreeCommands) {
    struct Case {
        const char* what;
        std::string command;
        uint32_t bootloaderVersion;
        size_t recordLength;
        uint32_t expectedStart;
        uint16_t expectedTrigger;
    };
    // A 46-byte board record gives the window, so 40 bytes go to its last page at 0x7A000; a
    // 29-byte record gives none and the image goes to 0x78000. Bootloader 0x02030002 also sends
    // update to 0x78000, but does not affect se. Without a window update is triggered by a soft
    // reset, while se keeps its own trigger.
    const Case cases[] = {
        {"update, current bootloader", "update", 0x02030003, 46, 0x7A000, kUpdate},
        {"update, old bootloader", "update", 0x02030002, 46, 0x78000, kUpdate},
        {"update, no window", "update", 0x02030003, 29, 0x78000, kSoftReset},
        {"se, old bootloader", "se", 0x02030002, 46, 0x7A000, BleClass::OPCODE_VENDOR_UPDATE_SE},
        {"se, no window", "se", 0x02030003, 29, 0x78000, BleClass::OPCODE_VENDOR_UPDATE_SE},
    };
    const std::string file = writeFile("rules.bin", image(40));
    for (const Case& c : cases) {
        adapter.reset();
        config = {};
        config.board.bootloaderVersion = c.bootloaderVersion;
        config.board.answerLength = c.recordLength;
        console.str("");
        EXPECT_EQ(run({c.command, file, "-d", "sim"}), 0) << c.what << logged.str();
        EXPECT_EQ(adapter->flash().read(c.expectedStart, 40), image(40)) << c.what;
        // After the transfer: the trigger, then probes until the adapter is back.
        const auto ops = opcodes();
        // Searching backwards finds the last flash write, and one step back on a reverse iterator
        // is the command sent after it. With flash, flash, update, probe, `last_flash` points at
        // the second flash and `last_flash - 1` at the update. This needs at least one command
        // after the last write.
        const auto last_flash = std::find(ops.rbegin(), ops.rend(), kFlash);
        ASSERT_NE(last_flash, ops.rend()) << c.what;
        EXPECT_EQ(*(last_flash - 1), c.expectedTrigger) << c.what;
        if (c.expectedTrigger != kSoftReset) {
            EXPECT_EQ(lastAddress(*adapter, c.expectedTrigger), c.expectedStart) << c.what;
        }
    }
}

Bytes container(size_t image_size) {
    PktavImageRecipe recipe;
    recipe.image = image(image_size);
    recipe.compress = true;
    return writePktav(recipe);
}

TEST_F(UpdateFlowTest, VersionNotGrownAfterRestartIsNotAnUpdate) {
    struct Case {
        const char* what;
        std::string command;
        sim::AfterRestart after;
        const char* lastVersionLine;
    };
    // The versions before the restart are 02030003 for the application and the bootloader. An
    // equal version fails just as a lower one does: the flow asks for growth, not for a mere
    // restart.
    const Case cases[] = {
        {"same application", "update", sim::AfterRestart::Unchanged,
         "\t\tAPP VERSION: \t\t02030003\n"},
        {"older application", "update", sim::AfterRestart::Lowered,
         "\t\tAPP VERSION: \t\t02030002\n"},
        {"older bootloader", "bootloader", sim::AfterRestart::Lowered,
         "\t\tBOOTLOADER VERSION: \t\t02030002\n"},
        {"older secure element", "se", sim::AfterRestart::Lowered,
         "\t\tSE VERSION: \t\t00010001\n"},
    };
    const std::string raw = writeFile("older.bin", image(10));
    const std::string packed = writeFile("older.pktav", container(100));
    for (const Case& c : cases) {
        adapter.reset();
        config = {};
        config.afterRestart = c.after;
        console.str("");
        // The bootloader command takes only a container, while update and se are given the raw
        // image.
        EXPECT_EQ(run({c.command, c.command == "bootloader" ? packed : raw, "-d", "sim"}), -1)
            << c.what;
        // The leading newline ends the spinner line, so the version must stand on a line of its
        // own directly before the verdict.
        const std::string tail = "\n" + std::string(c.lastVersionLine) + stepLine("", "NOT UPDATE");
        const std::string out = console.str();
        ASSERT_GE(out.size(), tail.size()) << c.what;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.what << "\n" << out;
    }
}

TEST_F(UpdateFlowTest, AdapterThatNeverComesBackTimesOutAfterThirtySeconds) {
    // The adapter accepts the install command but stays silent afterwards, so only the timeout can
    // end the wait.
    config.afterRestart = sim::AfterRestart::NeverReturns;
    const std::string file = writeFile("gone.bin", image(10));
    const double start = clock.now();
    EXPECT_EQ(run({"se", file, "-d", "sim"}), -1);
    const double waited = clock.now() - start;
    EXPECT_GE(waited, 30.0);
    // The margin above 30 s leaves room for the transfer before the wait and for a last pass that
    // starts just inside the limit.
    EXPECT_LT(waited, 34.0);
    const std::string out = console.str();
    const std::string tail = "\n" + stepLine("", "TIMEOUT");
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_NE(logged.str().find("ERROR the adapter did not answer within 30 s of the install "
                                "command: it may still be installing, or the image did not "
                                "start; run `tav_ble info -d sim` to see what the adapter runs "
                                "now\n"),
              std::string::npos)
        << logged.str();
    // One spinner frame per pass: a silent pass costs the 1 s answer timeout and the 0.1 s pause.
    size_t passes = 0;
    for (size_t at = out.find("Waiting for update["); at != std::string::npos;
         at = out.find("Waiting for update[", at + 1))
        ++passes;
    // At about 1.1 s a pass, 30 s give some 27 passes. A loop that skipped the pause or the answer
    // timeout would print far more frames and break the upper bound.
    EXPECT_GE(passes, 20U);
    EXPECT_LE(passes, 30U);
}

TEST_F(UpdateFlowTest, RefusedSeTriggerStillWaitsAndJudgesByVersion) {
    config.refusedTriggers = {BleClass::OPCODE_VENDOR_UPDATE_SE};
    const std::string file = writeFile("se.bin", image(10));
    // Refused: no restart, the version stays, so the flow ends in NOT UPDATE.
    EXPECT_EQ(run({"se", file, "-d", "sim"}), -1);
    const std::string out = console.str();
    // The first spinner frame proves that the flow entered the wait in spite of the refusal.
    EXPECT_NE(out.find("Waiting for update[*  ]"), std::string::npos);
    EXPECT_NE(out.find(stepLine("", "NOT UPDATE")), std::string::npos);
}

TEST_F(UpdateFlowTest, BootloaderWritesTheContainersInnerRecordNotTheImage) {
    const Bytes file = container(3000);
    // The test decodes the container itself to learn which bytes to expect: the inner record, not
    // the 3000-byte image packed with it.
    const auto decoded = TAVProgSign::decoder(file, TAVProgMessageLanguage());
    ASSERT_TRUE(decoded.pktav_data);
    const Bytes& inner = *decoded.pktav_data;
    const std::string path = writeFile("boot.pktav", file);
    ASSERT_EQ(run({"bootloader", path, "-d", "sim"}), 0) << logged.str();

    // The start is counted back from the window's end in whole pages, so this value holds only
    // while the record is no longer than 0x2000 bytes.
    const uint32_t start = 0x7C000 - 0x2000;  // the inner record fits one page
    EXPECT_EQ(adapter->flash().read(start, inner.size()), inner);
    EXPECT_EQ(adapter->flash().storedBytes(), inner.size());
    EXPECT_EQ(lastAddress(*adapter, BleClass::OPCODE_VENDOR_UPDATE_BOOTLOADER), start);
    const std::string out = console.str();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind(stepLine("Openning port") + "\t\tBOOTLOADER VERSION: \t\t02030003\n" +
                            stepLine("Openning file"),
                        0),
              0U);
    EXPECT_NE(out.find("\t\tBOOTLOADER VERSION: \t\t02030004\n" + stepLine("UPDATE")),
              std::string::npos);
}

// A bootloader for another chip family would leave the board unable to start:
// refused before anything is written unless --force; compared only where both
// the board and the container name a known family.
TEST_F(UpdateFlowTest, BootloaderForAnotherChipFamilyNeedsForce) {
    PktavImageRecipe recipe;
    recipe.image = image(100);
    recipe.family = TAVProgSignCatalogue::FAMILY_EFR32MG24;
    recipe.chip = 1;  // EFR32MG24A010F1024IM40
    const std::string path = writeFile("mg24.pktav", writePktav(recipe));
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::optional<uint8_t> boardFamily;  // none: a record too short to name it
        int status;
    };
    // Board family 1 is EFR32MG21 and 5 is the container's own EFR32MG24. A board that names no
    // family is let through without --force, because there is nothing to compare.
    const Case cases[] = {
        {"another family", {}, 1, -1},
        {"another family, forced", {"--force"}, 1, 0},
        {"the same family", {}, 5, 0},
        {"a board that names no family", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        adapter.reset();
        config = {};
        if (c.boardFamily)
            config.board.familyCode = *c.boardFamily;
        else
            config.board.answerLength = 39;  // the window, but not the chip codes
        console.str("");
        logged.str("");
        std::vector<std::string> args{"bootloader", path, "-d", "sim"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run(args), c.status) << c.what << "\n" << logged.str();
        const bool refused = c.status != 0;
        // Works both ways: a refused run must leave flash empty, and an accepted one must have
        // written something.
        EXPECT_EQ(adapter->flash().empty(), refused) << c.what;
        EXPECT_EQ(logged.str().find("CRITICAL the container is for the chip family EFR32MG24, the "
                                    "board is EFR32MG21: nothing was written (give --force to "
                                    "write it anyway)\n") != std::string::npos,
                  refused)
            << c.what << "\n"
            << logged.str();
        if (refused) {
            // The refusal comes after the version line and before the file step, so the console
            // ends there.
            EXPECT_EQ(console.str(),
                      stepLine("Openning port") + "\t\tBOOTLOADER VERSION: \t\t02030003\n");
        }
    }
}

TEST_F(UpdateFlowTest, RefusedBootloaderTriggerEndsTheFlow) {
    config.refusedTriggers = {BleClass::OPCODE_VENDOR_UPDATE_BOOTLOADER};
    const std::string path = writeFile("refused.pktav", container(100));
    EXPECT_EQ(run({"bootloader", path, "-d", "sim"}), -1);
    // A refused bootloader trigger ends the run at once, whereas a refused se trigger still goes
    // through the wait and is judged by the version.
    EXPECT_NE(logged.str().find("CRITICAL Update bootloader - fail\n"), std::string::npos)
        << logged.str();
    EXPECT_EQ(console.str().find("Soft update reset"), std::string::npos);
}

TEST_F(UpdateFlowTest, BootloaderRefusesAFileThatIsNotAContainer) {
    Bytes damaged = container(100);
    // Flipping a byte in the middle leaves the length unchanged, so only the content can give the
    // damage away.
    damaged[damaged.size() / 2] ^= 0xFF;  // the signature record's MD5 no longer matches
    // (An empty file never reaches the decoder: see the unusable files.)
    for (const Bytes& file : {image(64), damaged, Bytes{0x00}}) {
        adapter.reset();
        console.str("");
        logged.str("");
        const std::string path = writeFile("not_a_container.bin", file);
        EXPECT_EQ(run({"bootloader", path, "-d", "sim"}), -1);
        EXPECT_NE(logged.str().find("CRITICAL Invalid pktav file\nERROR the container cannot be "
                                    "used: "),
                  std::string::npos)
            << logged.str();
        EXPECT_EQ(console.str().find("Openning file"), std::string::npos);
        EXPECT_TRUE(adapter->flash().empty());
    }
}

// One board window and one image size for the update command, with a log line the refusal must
// contain. The window values go into the simulated board's record, so a case can describe a window
// no image fits.
struct FileFailure {
    const char* what;
    size_t recordLength;
    uint32_t baseMin, baseMax;
    uint16_t pageSize;
    std::optional<size_t> imageSize;  // none: the file does not exist
    const char* logLine;
};

class UpdateFileFailureTest : public FlowTest, public ::testing::WithParamInterface<FileFailure> {};

TEST_P(UpdateFileFailureTest, EndsBeforeAnythingIsWritten) {
    const FileFailure& c = GetParam();
    config.board.answerLength = c.recordLength;
    config.board.imageBaseMin = c.baseMin;
    config.board.imageBaseMax = c.baseMax;
    config.board.pageSize = c.pageSize;
    // A case without a size names a path that was never created, to reach the failure to open.
    const std::string file = c.imageSize ? writeFile("fail.bin", image(*c.imageSize))
                                         : (files.path() / "no-such-file.bin").string();
    EXPECT_EQ(run({"update", file, "-d", "sim"}), -1);
    EXPECT_NE(logged.str().find(c.logLine), std::string::npos) << logged.str();
    EXPECT_TRUE(adapter->flash().empty());
    const auto ops = opcodes();
    // An empty flash alone would not show that the trigger was held back, so the command list is
    // checked too.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kUpdate), 0);
}

// The window 0x40000 to 0x7C000 holds 0x3C000 = 245760 bytes, which is 30 pages of 8192. An image
// of 0x3C001 bytes is one byte over and needs 31 pages = 253952, the figure in the log line. The
// page size 6144 is refused although 40 such pages would fill the window exactly. The names built
// from `what` must stay unique, as googletest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFileFailureTest,
    ::testing::Values(
        FileFailure{"missing", 46, 0x40000, 0x7C000, 0x2000, std::nullopt,
                    "CRITICAL Invalid open file\n"},
        FileFailure{"too large", 46, 0x40000, 0x7C000, 0x2000, 0x3C001,
                    "CRITICAL The file size is too large\n"},
        // The limit behind it, in a line of its own.
        FileFailure{"the limit behind too large", 46, 0x40000, 0x7C000, 0x2000, 0x3C001,
                    "ERROR the image takes 253952 bytes in whole pages of 8192; "
                    "the adapter's window 0x00040000 to 0x0007C000 holds 245760\n"},
        FileFailure{"reversed window", 46, 0x7C000, 0x40000, 0x2000, 100,
                    "CRITICAL Invalid image_base_max or image_base_min\n"},
        FileFailure{"zero page", 46, 0x40000, 0x7C000, 0, 100, "CRITICAL Invalid page_size 0"},
        FileFailure{"odd page", 46, 0x40000, 0x7C000, 0x1800, 100,
                    "CRITICAL Invalid page_size 6144"}),
    NameFromWhat());

TEST_F(UpdateFlowTest, ImageOfExactlyTheWindowFillsIt) {
    // The boundary just below the "too large" case: 30 full pages, so the start falls exactly on
    // the window's lower end, 0x40000.
    const Bytes data = image(0x3C000);
    const std::string file = writeFile("full.bin", data);
    ASSERT_EQ(run({"update", file, "-d", "sim"}), 0) << logged.str();
    EXPECT_EQ(adapter->flash().read(0x40000, data.size()), data);
    EXPECT_EQ(adapter->flash().storedBytes(), data.size());
}

// Files that can never be an image are refused before anything reaches the
// adapter's flash, with the one line the flow has for an unusable file and
// a reason on the log; the console shows nothing past the version line.
TEST_F(UpdateFlowTest, UnusableFilesAreRefusedBeforeAnyFlashWrite) {
    // Opening a FIFO for reading blocks until a writer appears, so a tool that opened the path
    // before checking its type would hang here.
    const std::string fifo = (files.path() / "image.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = writeFile("huge.bin", {});
    // Extends the empty file to one byte over the cap without writing any data.
    ASSERT_EQ(::truncate(huge.c_str(), BleClass::MAX_IMAGE_FILE_SIZE + 1), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", writeFile("empty.bin", {}), "the file is empty"},
        {"device", "/dev/zero", "not a regular file"},
        {"fifo", fifo, "not a regular file"},
        {"directory", files.path().string(), "not a regular file"},
        {"too large", huge, "larger than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        adapter.reset();
        console.str("");
        logged.str("");
        // The path is used as given, so the device, the FIFO and the directory reach the tool's
        // own file check.
        EXPECT_EQ(run({"update", c.path, "-d", "sim"}), -1) << c.what;
        EXPECT_NE(logged.str().find("ERROR Cannot use " + c.path + " as an image: " + c.reason +
                                    "\nCRITICAL Invalid open file\n"),
                  std::string::npos)
            << c.what << logged.str();
        EXPECT_EQ(console.str(), stepLine("Openning port") + "\t\tAPP VERSION: \t\t02030003\n")
            << c.what;
        const auto ops = opcodes();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), kFlash), 0) << c.what;
        EXPECT_EQ(std::count(ops.begin(), ops.end(), kUpdate), 0) << c.what;
    }
}

// The largest file taken is transferred whole (no window: it goes to 0x78000).
TEST_F(UpdateFlowTest, FileOfExactlyTheCapIsTaken) {
    config.board.answerLength = 29;
    // The simulated flash ends exactly where the largest file does, so a write past the image
    // would be refused.
    config.flashSize = 0x78000 + BleClass::MAX_IMAGE_FILE_SIZE;
    const Bytes data = image(BleClass::MAX_IMAGE_FILE_SIZE);
    const std::string file = writeFile("cap.bin", data);
    ASSERT_EQ(run({"update", file, "-d", "sim"}), 0) << logged.str();
    EXPECT_EQ(adapter->flash().storedBytes(), data.size());
    EXPECT_EQ(adapter->flash().read(0x78000, data.size()), data);
}

TEST_F(UpdateFlowTest, AdapterThatStopsTakingWritesHalfwayFailsTheTransfer) {
    // No window: pieces go to 0x78000 on; the adapter refuses writes past 0x78040.
    config.board.answerLength = 29;
    // Room for 0x40 = 64 bytes from 0x78000, which is two pieces. The 200-byte image needs seven
    // (six of 32 and one of 8), so the third piece, at 0x78040, is the first to be refused.
    config.flashSize = 0x78040;
    const std::string file = writeFile("half.bin", image(200));
    EXPECT_EQ(run({"update", file, "-d", "sim"}), -1);
    EXPECT_EQ(adapter->flash().storedBytes(), 64U);
    const auto ops = opcodes();
    // Two accepted writes and the refused one: the failed piece is not sent again.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), kFlash), 3);
    EXPECT_EQ(ops.back(), kFlash);  // nothing sent after the failed write
    EXPECT_EQ(console.str().find("Soft update reset"), std::string::npos);
    // The console stops at the bar; the log says which write failed and how.
    EXPECT_NE(logged.str().find("ERROR Flash write at 0x00078040 (piece 3 of 7, 32 bytes) failed: "
                                "STATUS_LAST_STATUS_VENDOR (vendor status 0x"),
              std::string::npos)
        << logged.str();
}

struct InterruptCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* what;
    const char* command;
    size_t writes;  // the tool's writes before the signal lands
    // The step whose line is still open when the signal is handled. It is empty when the last step
    // has already closed.
    const char* closedStep;
};

class UpdateInterruptTest : public FlowTest, public ::testing::WithParamInterface<InterruptCase> {};

// Wherever the signal lands, the exchange under way ends, nothing is written
// after it (above all no trigger), the open step line closes as interrupted
// and the run fails.
TEST_P(UpdateInterruptTest, EndsTheRunWithoutAnotherCommand) {
    const InterruptCase& c = GetParam();
    // Keeps the adapter away after the trigger, so that the case interrupted at write 18 is still
    // waiting when the signal lands.
    config.afterRestart = sim::AfterRestart::NeverReturns;
    // 400 / 32 is 12.5, hence 13 pieces, which are writes 4 to 16. Another size would move the
    // trigger away from write 17 and shift the moments listed below.
    const std::string file = writeFile("int.bin", image(400));  // 13 pieces
    interruptAfterWrites = c.writes;
    EXPECT_EQ(run({c.command, file, "-d", "sim"}), -1);
    // Equality shows both that the run got as far as the chosen write and that nothing was sent
    // after it.
    EXPECT_EQ(writesReachingTheLine, c.writes) << logged.str();
    const std::string out = console.str();
    const std::string last = stepLine(c.closedStep, "INTERRUPTED");
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_NE(logged.str().find("CRITICAL Interrupted by SIGINT\n"), std::string::npos)
        << logged.str();
    // An interrupted run must not also be reported as a failed write or a timeout.
    EXPECT_EQ(logged.str().find("ERROR"), std::string::npos) << logged.str();
}

// Writes: 1 probe, 2 soft reset, 3 board information, 4.. flash pieces, 17
// trigger, 18.. probes while the adapter restarts. A signal in the last
// piece's exchange lets the transfer finish ("Writing data" closes OK), but
// the trigger is still not sent.
INSTANTIATE_TEST_SUITE_P(Moments, UpdateInterruptTest,
                         ::testing::Values(InterruptCase{"during_the_first_piece", "update", 4,
                                                         "Writing data"},
                                           InterruptCase{"during_the_last_piece", "se", 16, ""},
                                           InterruptCase{"during_the_restart_wait", "update", 18,
                                                         "Waiting for update[*  ]"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(UpdateFlowTest, GenericAdapterEndsWithFailure) {
    config.probeText = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    const std::string file = writeFile("g.bin", image(10));
    EXPECT_EQ(run({"update", file, "-d", "sim"}), -1);
    // The generic adapter line is the whole output: neither a step line nor a version is printed
    // with it.
    EXPECT_EQ(console.str(), "\t\tGeneric Ble adapter\n");
}

}  // namespace
}  // namespace tav::test
