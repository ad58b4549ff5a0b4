// tav_ble.exe under Wine with the names Windows users give it: files and
// folders in any script, a port written in any of its spellings, and the
// console it writes to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "e2e_support.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "windows_tool.h"
#include "wine_support.h"

namespace tav::test {
namespace {

class WindowsNames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Wine turns the Linux command line and file names into Windows'
        // UTF-16 through the locale's character set.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        wineFailure();
    }
    void SetUp() override { ASSERT_EQ(wineFailure(), ""); }
};

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ScriptCase {
    const char* what;
    const char* folder;
    const char* image;
    const char* log;
};

class UnicodeNamesUnderWine : public WindowsNames,
                              public ::testing::WithParamInterface<ScriptCase> {};

// The image is read, the log written and both names printed as the user
// wrote them: the program takes its command line as UTF-16 and opens files
// through the wide calls.
TEST_P(UnicodeNamesUnderWine, ImageAndLogInTheFolder) {
    const ScriptCase& c = GetParam();
    const TempDir temp;
    const std::filesystem::path folder = temp.path() / c.folder;
    std::filesystem::create_directory(folder);
    const std::string image = (folder / c.image).string();
    const std::string log = (folder / c.log).string();
    writeBytes(image, patternedImage(100));

    SimProcess sim({"--restart-time", "0.3"});
    MappedComPort com(sim.devicePath());
    const RunResult run = runWindowsTool({"update", windowsPath(image), "-d", com.name(), "--json",
                                          "-dbg", "INFO", "-dbgo", windowsPath(log)});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string lastLine = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    const auto result = nlohmann::json::parse(lastLine, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << run.out;
    EXPECT_EQ(result["image"]["path"], windowsPath(image));
    EXPECT_NE(readText(log).find("Status: Writing data Started"), std::string::npos);

    // A name that cannot be read comes back in the message unchanged.
    const std::string missing = (folder / ("missing-" + std::string(c.image))).string();
    const RunResult failed = runWindowsTool({"update", windowsPath(missing), "-d", com.name()});
    EXPECT_NE(failed.err.find("Cannot use " + windowsPath(missing) +
                              " as an image: No such file or directory"),
              std::string::npos)
        << failed.err;
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_EQ(storedBytes(*sim.dump()), 100U);
}

INSTANTIATE_TEST_SUITE_P(Scripts, UnicodeNamesUnderWine,
                         ::testing::Values(ScriptCase{"Latin", "Björn", "äpp.bin", "lög.txt"},
                                           ScriptCase{"Cyrillic", "Дом", "образ.bin", "журнал.log"},
                                           ScriptCase{"CJK", "数据", "固件.bin", "日志.log"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(WindowsNames, AFolderGivenAsTheImageIsNotARegularFile) {
    const TempDir temp;
    SimProcess sim;
    MappedComPort com(sim.devicePath());
    const RunResult run = runWindowsTool({"update", windowsPath(temp.path()), "-d", com.name()});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(
        run.err.find("Cannot use " + windowsPath(temp.path()) + " as an image: not a regular file"),
        std::string::npos)
        << run.err;
}

// While one program holds the port, every spelling of its name finds it
// held: the lock is taken on the port, not on the text.
TEST_F(WindowsNames, EverySpellingOfAHeldPortIsBusy) {
    SimProcess sim;
    MappedComPort com(sim.devicePath());
    const std::string number = std::to_string(com.number());
    WineProgram holder(TAV_COM_PROBE_PATH);
    ASSERT_EQ(holder.ask("open " + com.name() + " 115200 none"), "ok");
    for (const std::string& spelling :
         {"com" + number, "COM" + number + ":", "\\\\.\\COM" + number, "//./COM" + number,
          " COM" + number + " ", "\\\\.\\com" + number + ":"}) {
        const RunResult run = runWindowsTool({"info", "-d", spelling});
        EXPECT_EQ(run.status, 255) << spelling;
        EXPECT_NE(run.err.find("is busy: another program is using it"), std::string::npos)
            << spelling << ": " << run.err;
    }
    ASSERT_EQ(holder.ask("close"), "ok");
    const RunResult free = runWindowsTool({"info", "-d", " //./com" + number + " "});
    EXPECT_EQ(free.status, 0) << free.err;
}

struct WordsCase {
    const char* what;
    const char* device;
    const char* words;
};

class PortWordsUnderWine : public WindowsNames, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(PortWordsUnderWine, SaysWhatIsWrongInWindowsWords) {
    const WordsCase& c = GetParam();
    const RunResult run = runWindowsTool({"info", "-d", c.device});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Names, PortWordsUnderWine,
                         ::testing::Values(WordsCase{"file_name", "plain.bin",
                                                     "not a serial port name: \"plain.bin\""},
                                           WordsCase{"linux_device", "/dev/ttyUSB0",
                                                     "not a serial port name: \"/dev/ttyUSB0\""}),
                         [](const auto& info) { return std::string(info.param.what); });

// The console gets one write per line or redraw, not one per character:
// counted by strace on the pipe that carries standard output.
TEST_F(WindowsNames, StandardOutputIsWrittenALineOrARedrawAtATime) {
    const TempDir temp;
    const std::string image = temp.write("console.bin", std::string(4096, '\x5A'));
    const std::string trace = (temp.path() / "trace.txt").string();
    SimProcess sim({"--restart-time", "0.3"});
    MappedComPort com(sim.devicePath());
    RunOptions options;
    options.timeout = 120;
    const RunResult run = runProcess(
        {TAV_STRACE_PATH, "-f", "-qq", "-y", "-s", "32", "-e", "trace=write", "-o", trace,
         TAV_WINE_PATH, TAV_BLE_EXE_PATH, "update", windowsPath(image), "-d", com.name()},
        options);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string calls = readText(trace);
    std::smatch first;
    ASSERT_TRUE(std::regex_search(calls, first,
                                  std::regex(R"(write\(\d+(<pipe:\[\d+\]>), "\\rOpenning port)")))
        << "no write of the first step line in the trace";
    const std::string pipe = first[1];
    size_t writes = 0;
    for (size_t at = calls.find(pipe); at != std::string::npos; at = calls.find(pipe, at + 1))
        ++writes;
    const auto flushPoints = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\r') +
                                                 std::count(run.out.begin(), run.out.end(), '\n'));
    EXPECT_GT(run.out.size(), 10 * flushPoints);  // else the count below proves nothing
    EXPECT_LE(writes, flushPoints) << run.out.size() << " bytes";
}

}  // namespace
}  // namespace tav::test
