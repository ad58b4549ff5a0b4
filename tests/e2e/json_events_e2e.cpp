// tav_ble --json end to end: each command and its main outcomes against the
// simulator, every line parsed and validated against the schema, the order
// of the events and the fields of the result checked.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "ble.h"
#include "case_name.h"
#include "closed_port.h"
#include "e2e_support.h"
#include "json_events_check.h"
#include "pktav_test_writer.h"
#include "sign/digest.h"

namespace tav::test {
namespace {

using Json = nlohmann::json;

// Runs the tool with --json against the simulator and checks the event lines it prints. The bulk
// is a table: jsonCases lists the outcomes, and one parameterised test replaces the placeholders
// in a row's arguments, runs the tool, validates the output against the schema, compares the order
// of events and then reads the last event as the result. For commands that write an image,
// checkImageFields goes on to compare the result with the file and with the simulator's flash,
// which means stopping the simulator first. Three separate tests cover a file changed during the
// transfer, the progress values and a usage error.
constexpr size_t kImageSize = 3000;

// Rows are filled in by position, so the order of the fields matters: a row that sets deviceHeld
// must first spell out interruptAfter, as "port busy" does with std::nullopt.
struct JsonCase {
    const char* what;
    std::vector<std::string> simOptions;
    // @DEV@ is the simulator's device, @IMG@ a raw image of kImageSize bytes,
    // @BOOT@ a bootloader container, @REMOTE@ a service that refuses.
    std::vector<std::string> args;
    // Checked twice: as the exit status of the process and as the `exit` field of the result.
    int exit;
    std::string status;
    // Compared for equality with the whole run, so an extra event fails as much as a missing one.
    // A step reads step:name:status; the name may be empty, as in "step::NOT UPDATE".
    std::vector<std::string> sequence;
    std::string errorPart;  // a part of `error`; empty for a run that succeeds
    // Send SIGINT once standard output holds this text.
    std::optional<std::string> interruptAfter = std::nullopt;
    bool deviceHeld = false;  // another program holds the device
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct, so it has to stay in the namespace of JsonCase.
void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.what;
}

// Shared by the update, bootloader and se rows. The board is reported before and after the write,
// and the UPDATE step comes only after the second report, since the verdict rests on comparing the
// two versions.
const std::vector<std::string> kUpdated = {"step:Openning port:OK", "board:before",
                                           "step:Openning file:OK", "progress",
                                           "step:Writing data:OK",  "step:Soft update reset:OK",
                                           "board:after",           "step:UPDATE:OK",
                                           "step:Close port:OK",    "result"};
// For commands that open and close the port twice in one run. The MODEM row cannot use it, because
// its packet event falls between the second opening and closing.
const std::vector<std::string> kTwoPorts = {"step:Openning port:OK", "step:Close port:OK",
                                            "step:Openning port:OK", "step:Close port:OK",
                                            "result"};

// Failures differ in how far the run gets: with no connection only the result appears, while a bad
// image file shows up after the port is open and the board has been read. After such a failure no
// closing step is expected, though the result still ends the output.
std::vector<JsonCase> jsonCases() {
    const std::vector<std::string> quickRestart = {"--restart-time", "0.2"};
    return {
        {"info",
         {},
         {"info", "-d", "@DEV@"},
         0,
         "OK",
         {"step:Openning port:OK", "board:info", "step:Close port:OK", "result"},
         ""},
        {"info on a generic adapter",
         {"--probe-text", "0123456789ABCDEF0123456789ABCDEF"},
         {"info", "-d", "@DEV@"},
         0,
         "Generic Ble adapter",
         {"step:Openning port:OK", "step:Close port:OK", "result"},
         ""},
        {"update", quickRestart, {"update", "@IMG@", "-d", "@DEV@"}, 0, "UPDATE OK", kUpdated, ""},
        {"bootloader",
         quickRestart,
         {"bootloader", "@BOOT@", "-d", "@DEV@"},
         0,
         "UPDATE OK",
         kUpdated,
         ""},
        {"se", quickRestart, {"se", "@IMG@", "-d", "@DEV@"}, 0, "UPDATE OK", kUpdated, ""},
        {"uart", {}, {"uart", "230400", "-d", "@DEV@"}, 0, "Uart ok", kTwoPorts, ""},
        {"radiotest PKG", {}, {"radiotest", "-d", "@DEV@", "-t", "10"}, 0, "OK", kTwoPorts, ""},
        {"radiotest MODEM until Ctrl C",
         {"--notification-interval", "0.1"},
         {"radiotest", "-d", "@DEV@", "-m", "MODEM"},
         0,
         "OK",
         {"step:Openning port:OK", "step:Close port:OK", "step:Openning port:OK", "radio:packet",
          "step:Close port:OK", "result"},
         "",
         R"("event":"packet")"},
        {"port busy",
         {},
         {"info", "-d", "@DEV@"},
         255,
         "Connect port fail",
         {"result"},
         "is busy",
         std::nullopt,
         true},
        {"port missing",
         {},
         {"update", "@IMG@", "-d", "/dev/tav_json_no_such_port"},
         255,
         "Connect port fail",
         {"result"},
         "No such file or directory"},
        {"image missing",
         {},
         {"update", "/nonexistent/image.bin", "-d", "@DEV@"},
         255,
         "Invalid open file",
         {"step:Openning port:OK", "board:before", "result"},
         "/nonexistent/image.bin"},
        // Neither is read: the result says why at once.
        {"image is an endless device",
         {},
         {"update", "/dev/zero", "-d", "@DEV@"},
         255,
         "Invalid open file",
         {"step:Openning port:OK", "board:before", "result"},
         "/dev/zero as an image: not a regular file"},
        {"image is a pipe nobody writes",
         {},
         {"se", "@FIFO@", "-d", "@DEV@"},
         255,
         "Invalid open file",
         {"step:Openning port:OK", "board:before", "result"},
         "not a regular file"},
        {"adapter silent",
         {"--strict-baud"},
         {"update", "@IMG@", "-d", "@DEV@", "-b", "9600"},
         255,
         "Generic Ble adapter",
         {"result"},
         "no answer from the adapter"},
        {"uart on a silent adapter",
         {"--strict-baud"},
         {"uart", "230400", "-d", "@DEV@", "-b", "9600"},
         255,
         "Generic Ble adapter",
         {"step:Openning port:OK", "result"},
         "no answer from the adapter"},
        {"version unchanged",
         {"--restart-time", "0.2", "--after-restart", "unchanged"},
         {"se", "@IMG@", "-d", "@DEV@"},
         255,
         "NOT UPDATE",
         {"step:Openning port:OK", "board:before", "step:Openning file:OK", "progress",
          "step:Writing data:OK", "step:Soft update reset:OK", "board:after", "step::NOT UPDATE",
          "result"},
         "did not grow"},
        {"Ctrl C mid transfer",
         {"--baud", "9600", "--pace"},
         {"update", "@IMG@", "-d", "@DEV@", "-b", "9600"},
         255,
         "INTERRUPTED",
         {"step:Openning port:OK", "board:before", "step:Openning file:OK", "progress",
          "step:Writing data:INTERRUPTED", "result"},
         "Interrupted by SIGINT",
         R"("type":"progress")"},
        {"remote service refusing",
         {},
         {"info", "-d", "@REMOTE@"},
         255,
         "Connect port fail",
         {"result"},
         "cannot open"},
        {"log file unusable",
         {},
         {"info", "-d", "@DEV@", "-dbgo", "/nonexistent/dir/tav.log"},
         255,
         "FAILED",
         {"result"},
         "cannot open log file"},
    };
}

std::string bootloaderContainer() {
    PktavImageRecipe recipe;
    // The cast keeps the low byte: index 37 gives 259, stored as 3. As 7 is odd, any 256 bytes in
    // a row are all different, so the payload is not uniform.
    for (size_t i = 0; i < kImageSize; ++i)
        recipe.image.push_back(static_cast<uint8_t>(i * 7));
    const Bytes packed = writePktav(recipe);
    const std::string path = ::testing::TempDir() + "e2e_json_boot.pktav";
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()),
               static_cast<std::streamsize>(packed.size()));
    return path;
}

std::string md5Hex(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const Bytes data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Lower case, because the result's md5 is compared with this as text.
    return hexText(pktavMd5(data), HexDigits::Lower);
}

bool isImageCommand(const std::string& command) {
    return command == "update" || command == "bootloader" || command == "se";
}

// What the result says of the image and the versions, by outcome.
// Bytes the simulator holds in its flash, from its dump.
size_t storedBytes(SimProcess& sim) {
    // The dump is read only after a clean stop. On failure the 0 returned cannot equal the count
    // the caller expects, which is at least kImageSize, so the error still surfaces as a failed
    // comparison.
    if (sim.stop() != 0)
        return 0;
    const auto dump = sim.dump();
    if (!dump)
        return 0;
    size_t stored = 0;
    // Block data is text with two characters to a byte, so a block of 8 characters counts as 4
    // bytes.
    for (const auto& block : (*dump)["flash"])
        stored += block["data"].get<std::string>().size() / 2;
    return stored;
}

// Sorts the outcomes into three groups: everything written (success or NOT UPDATE), interrupted
// part way, and failed before the first byte. Call it after the run is over, since the first group
// stops the simulator. `image` must be the file the command was given, the container for a
// bootloader.
void checkImageFields(const JsonCase& c, const Json& result, const std::string& image,
                      SimProcess& sim) {
    // Indexing a const JSON value with an absent key is undefined in nlohmann::json, so the ASSERT
    // leaves the function before the read below.
    ASSERT_TRUE(result.contains("written"));
    const auto written = result["written"].get<uint64_t>();
    // NOT UPDATE exits with 255 although the transfer was completed, so it belongs with success
    // here and differs only in the version comparison.
    if (c.exit == 0 || c.status == "NOT UPDATE") {
        EXPECT_EQ(result["image"]["path"], image);
        // This is the size of the file itself. For a container it includes the wrapping, so it
        // need not equal `written`, which counts payload.
        EXPECT_EQ(result["image"]["bytes"], std::filesystem::file_size(image));
        EXPECT_EQ(result["image"]["md5"], md5Hex(image));
        // All of the image (of a container: its padded payload) and no more.
        EXPECT_GE(written, kImageSize);
        EXPECT_EQ(written, storedBytes(sim));
        ASSERT_TRUE(result.contains("version_before") && result.contains("version_after"));
        // Eight upper-case digits with leading zeros: 0x02030003 must read "02030003". With the
        // terminator that takes 9 of the 16 bytes.
        char text[16];
        std::snprintf(text, sizeof text, "%08X", result["version_after"].get<uint32_t>());
        EXPECT_EQ(result["version_after_text"], text);
        if (c.exit == 0)
            EXPECT_GT(result["version_after"], result["version_before"]);
        else
            EXPECT_EQ(result["version_after"], result["version_before"]);
    } else if (c.status == "INTERRUPTED") {
        // The version before is known because the board was read ahead of the transfer; the one
        // after is absent since no restart took place.
        EXPECT_LT(written, kImageSize);
        EXPECT_TRUE(result.contains("version_before"));
        EXPECT_FALSE(result.contains("version_after"));
    } else {
        // Reached by the rows with a missing port, a silent adapter or an unusable image file.
        EXPECT_EQ(written, 0U);
        EXPECT_FALSE(result.contains("version_after"));
    }
    if (c.status == "Invalid open file")
        EXPECT_FALSE(result.contains("image"));
}

class JsonEndToEnd : public EndToEnd, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonEndToEnd, EventsFollowTheRunAndEndWithItsResult) {
    const JsonCase& c = GetParam();
    // Stays alive to the end of the test, because checkImageFields still needs its dump after the
    // run.
    SimProcess sim(c.simOptions);
    const ClosedPort closed;
    const std::string image = writeImage("e2e_json.bin", kImageSize);
    const std::string boot = bootloaderContainer();
    const std::string fifo = ::testing::TempDir() + "e2e_json_fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails if the name exists, hence the unlink above for a pipe left by an earlier row.
    // Opening a pipe for reading normally blocks until a writer appears, so the row using it would
    // hit the timeout if the tool simply opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Declared outside the `if` so that the connection is still held while the tool runs.
    std::optional<BleClass> holder;
    if (c.deviceHeld) {
        holder.emplace();
        ASSERT_TRUE(holder->connect(sim.devicePath()));
    }
    const std::map<std::string, std::string> words = {
        {"@DEV@", sim.devicePath()},
        {"@IMG@", image},
        {"@BOOT@", boot},
        {"@FIFO@", fifo},
        {"@REMOTE@", "/dev/ttyUSB0@" + closed.host()}};
    std::vector<std::string> args;
    std::string device;
    for (const auto& arg : c.args) {
        // Only a whole argument is replaced, so a placeholder inside a longer word would reach the
        // tool as it stands.
        const auto it = words.find(arg);
        args.push_back(it == words.end() ? arg : it->second);
        // Remembers the word after -d once replaced: with info, -d and a path, the third push
        // finds "-d" at index 1. The result's `port` must repeat this text, for a remote device
        // including the host part.
        if (args.size() >= 2 && args[args.size() - 2] == "-d")
            device = args.back();
    }
    args.push_back("--json");
    RunOptions options;
    options.interruptAfterOutput = c.interruptAfter;
    options.timeout = 60;

    const RunResult run = runTool(args, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.exit) << run.out << run.err;
    // An empty string means no problems. The process id keeps the tag distinct between test
    // programs running at the same time.
    EXPECT_EQ(schemaProblems(run.out, std::string("json_") + std::to_string(::getpid())), "")
        << run.out;
    const auto events = eventLines(run.out);
    EXPECT_EQ(eventSequence(events), c.sequence) << run.out;
    // back() on an empty vector is undefined, so a run without events has to stop here.
    ASSERT_FALSE(events.empty());
    const Json& result = events.back();
    ASSERT_EQ(result["type"], "result");
    EXPECT_EQ(result["command"], c.args[0]);
    EXPECT_EQ(result["port"], device);
    EXPECT_EQ(result["status"], c.status);
    EXPECT_EQ(result["exit"], c.exit);
    EXPECT_TRUE(result["seconds"].is_number());
    if (c.errorPart.empty()) {
        EXPECT_FALSE(result.contains("error")) << result;
    } else {
        // value() supplies an empty string when `error` is absent, so that case fails the search
        // and prints the result instead of indexing a missing key.
        EXPECT_NE(result.value("error", "").find(c.errorPart), std::string::npos) << result;
    }
    // In the rows for these commands args[1] is the image argument. Rows naming some other path
    // also pass `image`, but they end in the branch that does not look at it.
    if (isImageCommand(c.args[0]))
        checkImageFields(c, result, c.args[1] == "@BOOT@" ? boot : image, sim);
}

// ValuesIn copies the rows, so the temporary vector from jsonCases() need not outlive this line.
INSTANTIATE_TEST_SUITE_P(Outcomes, JsonEndToEnd, ::testing::ValuesIn(jsonCases()), NameFromWhat());

// The result describes the bytes the flow read and wrote, not the file as it
// is when the run ends: here it is rewritten while the transfer runs.
TEST_F(EndToEnd, JsonImageIsTheOneWrittenEvenIfTheFileChangesAfterwards) {
    SimProcess sim({"--restart-time", "0.2"});
    const std::string image = writeImage("e2e_json_changed.bin", 20000);
    // Taken before the run, since the callback below destroys the original contents.
    const std::string md5Before = md5Hex(image);
    RunOptions options;
    // Progress follows the step that opens the file, so the rewrite comes after the tool has read
    // the image. It leaves 5 bytes where 20000 were.
    options.whenOutput = RunOptions::OutputTrigger{
        R"("type":"progress")", [&] { std::ofstream(image, std::ios::trunc) << "other"; }};
    const RunResult run = runTool({"update", image, "-d", sim.devicePath(), "--json"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = eventLines(run.out);
    ASSERT_FALSE(events.empty());
    const Json& result = events.back();
    EXPECT_EQ(result["image"]["bytes"], 20000);
    EXPECT_EQ(result["image"]["md5"], md5Before);
    // Proves the rewrite took place; without it the two checks above would also pass on an
    // untouched file.
    EXPECT_NE(md5Hex(image), md5Before);
}

// A transfer's progress starts at 0 and ends at its total, never going back.
TEST_F(EndToEnd, JsonProgressRunsFromZeroToTheTotal) {
    SimProcess sim({"--restart-time", "0.2"});
    const std::string image = writeImage("e2e_json_progress.bin", 20000);
    const RunResult run = runTool({"update", image, "-d", sim.devicePath(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<uint64_t> done;
    for (const auto& event : eventLines(run.out)) {
        if (event["type"] != "progress")
            continue;
        EXPECT_EQ(event["step"], "Writing data");
        EXPECT_EQ(event["total"], 20000);
        done.push_back(event["done"].get<uint64_t>());
    }
    // Guards front() and back() against an empty list and asks for separate start and end events.
    ASSERT_GE(done.size(), 2U);
    EXPECT_EQ(done.front(), 0U);
    EXPECT_EQ(done.back(), 20000U);
    // Equal neighbours are accepted: 0, 8000, 8000, 20000 passes, while 0, 8000, 4000 fails.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
}

// A usage error prints its usage on standard error and no JSON at all.
TEST_F(EndToEnd, JsonUsageErrorPrintsNoJson) {
    // The missing -d is the usage error, so no simulator is needed. Status 2 sets it apart from
    // the 255 of a run that fails.
    const RunResult run = runTool({"info", "--json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: tav_ble"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tav::test
