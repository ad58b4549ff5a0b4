// `tav_ble info` against the adapter simulator on a pseudo-terminal.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "e2e_support.h"

namespace tav::test {
namespace {

// Runs the `info` command as a process of its own and compares its exit status, standard output
// and standard error with fixed text. A test usually starts a SimProcess, whose options shape the
// board record or inject a fault, hands its device path to runTool and checks the RunResult. The
// simulator has to stay in scope until runTool returns, since the tool talks to it during that
// call. Two tests name a device that does not exist and so start no simulator. Expected output is
// put together from stepLine and openAndTitle, so the wording of the step lines is kept in one
// place.
const std::string kFirmwareTitle = "\n\tFIRMWARE:\n";

std::string openAndTitle() {
    return stepLine("Openning port") + kFirmwareTitle;
}

using InfoTest = EndToEnd;

TEST_F(InfoTest, FullRecordPrintsBothSections) {
    SimProcess sim;
    const RunResult run = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so an added, missing or reordered line fails here. The tests
    // with unusual codes look only for fragments.
    EXPECT_EQ(run.out, openAndTitle() +
                           "\t\tBUILD DATETIME: \t2023-11-14T22:13:20\n"
                           "\t\tAPP VERSION: \t\t02.03.00.03\n"
                           "\t\tBOOTLOADER VERSION: \t02.03.00.03\n"
                           "\t\tSE VERSION:       \t00.01.00.02\n"
                           "\t\tIMAGE MIN:       \t00040000\n"
                           "\t\tIMAGE MAX:       \t0007c000\n"
                           "\t\tPAGE SIZE:       \t00002000\n"
                           "\t\tCRC32 KEY UPDATE:\t5d3a9c71\n"
                           "\t\tUSER DATA:\t\tVALID\n"
                           "\n\tHARDWARE:\n"
                           "\t\tCHIP UUID: \t0011223344556677\n"
                           "\t\tLOCK: \t\tUNLOCKED\n"
                           "\t\tFAMILY: \tEFR32MG21\n"
                           "\t\tCHIP: \t\tEFR32MG21A020F1024IM32\n" +
                           stepLine("Close port"));
    EXPECT_EQ(run.err, "");
}

TEST_F(InfoTest, OldFirmwareRecordShowsOnlyTheBaseFields) {
    // 29 bytes is the shortest record accepted here; 28 is refused further down. The version is
    // printed byte by byte in decimal with at least two digits: 0x0A640001 is 0A, 64, 00, 01 and
    // becomes 10.100.00.01. The lock state is still shown at this length, while the image range,
    // page size, family and chip lines are gone.
    SimProcess sim({"--answer-length", "29", "--lock-status", "3", "--sdk-version", "0x0A640001"});
    const RunResult run = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, openAndTitle() +
                           "\t\tBUILD DATETIME: \t2023-11-14T22:13:20\n"
                           "\t\tAPP VERSION: \t\t10.100.00.01\n"
                           "\t\tBOOTLOADER VERSION: \t02.03.00.03\n"
                           "\t\tSE VERSION:       \t00.01.00.02\n"
                           "\n\tHARDWARE:\n"
                           "\t\tCHIP UUID: \t0011223344556677\n"
                           "\t\tLOCK: \t\tFULL_LOCKED\n" +
                           stepLine("Close port"));
}

TEST_F(InfoTest, UnknownLockAndChipCodes) {
    SimProcess sim({"--lock-status", "4", "--family", "3", "--chip", "99", "--flags", "0x02"});
    const RunResult run = runTool({"info", "-d", sim.devicePath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\t\tUSER DATA PIN:\tVALID\n"), std::string::npos) << run.out;
    // The colon directly after DATA keeps this from matching the USER DATA PIN line expected
    // above.
    EXPECT_EQ(run.out.find("\t\tUSER DATA:\t"), std::string::npos);
    // An unknown lock code still gets a line, but an unknown chip code gets none: the family line
    // must be followed directly by the closing step.
    EXPECT_NE(run.out.find("\t\tLOCK:UNKNOWN\n\t\tFAMILY: \tMGM21\n" + stepLine("Close port")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("CHIP: \t\t"), std::string::npos);
}

TEST_F(InfoTest, ForeignFirmwareIsAGenericAdapter) {
    SimProcess sim({"--probe-text", "0123456789ABCDEF0123456789ABCDEF"});
    const RunResult run = runTool({"info", "-d", sim.devicePath()});
    // A foreign adapter is an answer, not a failure, so the status stays 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, openAndTitle() + "\t\tGeneric Ble adapter\n" + stepLine("Close port"));
}

TEST_F(InfoTest, UnreadableBoardRecordPrintsNothingMore) {
    // An error status and no answer at all must look the same to the user: the title, then the
    // port closing, with status 0.
    for (const char* fault : {"vendor-status:0xFF01:all", "silence:0xFF01:all"}) {
        SimProcess sim({"--fault", fault});
        const RunResult run = runTool({"info", "-d", sim.devicePath()});
        EXPECT_EQ(run.status, 0) << fault;
        EXPECT_EQ(run.out, openAndTitle() + stepLine("Close port")) << fault;
    }
    // One byte below the shortest record accepted above, so this pins the lower limit.
    SimProcess short_record({"--answer-length", "28"});
    const RunResult run = runTool({"info", "-d", short_record.devicePath()});
    EXPECT_EQ(run.out, openAndTitle() + stepLine("Close port"));
}

TEST_F(InfoTest, MissingDeviceFailsWithTheConnectLine) {
    const RunResult run = runTool({"info", "-d", "/dev/tav-no-such-adapter"});
    EXPECT_EQ(run.status, 255);
    // The opening step line is printed only once the port is open, so a failed connect leaves
    // standard output empty.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("CRITICAL ["), std::string::npos);
    EXPECT_NE(run.err.find("]  Connect port fail\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("***Exception Port.Open:"), std::string::npos) << run.err;
}

TEST_F(InfoTest, PortTrafficIsLoggedAtInfo) {
    SimProcess sim;
    const RunResult run = runTool(
        {"info", "-d", sim.devicePath(), "-dbg", "INFO", "-dbgf", "%(levelname)s:%(message)s"});
    EXPECT_EQ(run.status, 0);
    const std::string dev = sim.devicePath();
    EXPECT_NE(run.err.find("INFO:SerialPort.Write(" + dev + "): 01 00 FF 02 0F 1D\n"),
              std::string::npos)
        << run.err;
    // The newline right after 04 pins this read to a single byte, logged as a record of its own.
    EXPECT_NE(run.err.find("INFO:SerialPort.Read(" + dev + "): 04\n"), std::string::npos);
    EXPECT_NE(run.err.find("INFO:Port " + dev + " has been closed!\n"), std::string::npos);
}

TEST_F(InfoTest, LogFileGetsTheRecordsAppended) {
    const std::string log_path = ::testing::TempDir() + "tav_info_e2e.log";
    // The tool appends to its log, so a file left by an earlier run would raise the count checked
    // at the end.
    std::remove(log_path.c_str());
    for (int i = 0; i < 2; ++i) {
        const RunResult run = runTool(
            {"info", "-d", "/dev/tav-no-such-adapter", "-dbgo", log_path, "-dbgf", "%(message)s"});
        EXPECT_EQ(run.status, 255);
        // The log is in the file; standard error only repeats why, and where the log is.
        const std::string last = "tav_ble: failed; the log is in " + log_path + "\n";
        // Without this check a shorter text would make the unsigned subtraction below wrap, and
        // substr would throw.
        ASSERT_GE(run.err.size(), last.size());
        EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last);
        EXPECT_NE(run.err.find("tav_ble: Connect port fail\n"), std::string::npos);
    }
    std::ifstream log(log_path);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = text.find("Connect port fail"); at != std::string::npos;
         at = text.find("Connect port fail", at + 1))
        ++count;
    // One record from each of the two runs; a log truncated at start would leave 1.
    EXPECT_EQ(count, 2U) << text;
}

TEST_F(InfoTest, AdapterVanishingMidExchangeEndsWithoutHanging) {
    // The silence fault keeps the tool waiting for the board record, so the stop lands inside an
    // exchange. The simulator is declared before the options because their callback refers to it.
    auto sim =
        std::make_unique<SimProcess>(std::vector<std::string>{"--fault", "silence:0xFF01:all"});
    RunOptions options;
    // Turns a hang into timedOut instead of blocking the test program.
    options.timeout = 20;
    // The simulator goes away once the probe has been answered, while the
    // tool asks for (or waits for) the board record.
    options.whenOutput = RunOptions::OutputTrigger{stepLine("Openning port"), [&] { sim->stop(); }};
    const RunResult run = runTool({"info", "-d", sim->devicePath()}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    // The last occurrence has to start exactly one line length before the end, so nothing may
    // follow the closing step.
    EXPECT_EQ(run.out.rfind(stepLine("Close port")),
              run.out.size() - stepLine("Close port").size());
}

}  // namespace
}  // namespace tav::test
