// A job's standard output as this side passes it on: console text as it
// looks, --json lines whole, the result naming what this side knows.
#include "job_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace tav::cli {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// These stand in for the port and image path inside the result line, so the JSON test expects them
// where its input has /dev/pts/3 and the /tmp path.
JobOutput::LocalNames localNames() {
    return {"/dev/ttyUSB0@gateway:8765", "/home/me/app.bin"};
}

TEST(JobOutputTest, ConsoleTextKeepsItsLookWithoutTerminalCommands) {
    std::ostringstream out;
    JobOutput output(out, false, localNames());
    output.add(bytesOf("Writing data  [####  ]\r"));
    // The hex escape ends at the bracket, which is no hex digit, so this is one ESC byte followed
    // by [2J. ESC must come out as the four visible characters \x1B, while tab, carriage return
    // and newline stay as they are.
    output.add(bytesOf("\x1b[2Jdone\tOK\n"));
    output.finish();
    EXPECT_EQ(out.str(), "Writing data  [####  ]\r\\x1B[2Jdone\tOK\n");
    EXPECT_FALSE(output.resultWritten());
    EXPECT_FALSE(output.written());
}

// Lines arrive in pieces cut anywhere; each is passed on once whole.
TEST(JobOutputTest, JsonResultNamesThePortAndImageOfThisSide) {
    const std::string lines =
        R"({"type":"step","name":"Openning port","status":"OK"})"
        "\n"
        R"({"type":"progress","step":"Writing data","done":0,"total":64})"
        "\n"
        R"({"type":"progress","step":"Writing data","done":64,"total":64})"
        "\n"
        R"({"type":"result","command":"update","port":"/dev/pts/3","status":"UPDATE OK","exit":0,)"
        R"("seconds":1.5,"image":{"path":"/tmp/tav_job.1.x/image","bytes":64,"md5":"00"}})"
        "\n";
    // Size 1 splits every line, 7 cuts without regard to line ends, and the full length delivers
    // all four lines in one call.
    for (const size_t piece : {size_t{1}, size_t{7}, lines.size()}) {
        std::ostringstream out;
        JobOutput output(out, true, localNames());
        for (size_t at = 0; at < lines.size(); at += piece)
            output.add(bytesOf(std::string_view(lines).substr(at, piece)));
        output.finish();
        SCOPED_TRACE(piece);
        EXPECT_TRUE(output.resultWritten());
        EXPECT_EQ(output.written(), 64U);
        const std::string text = out.str();
        // The text ends in a newline, so the search starts one character before it and finds the
        // end of the previous line; one past that is where the result begins.
        const std::string result = text.substr(text.rfind('\n', text.size() - 2) + 1);
        EXPECT_EQ(result,
                  R"({"type":"result","command":"update","port":"/dev/ttyUSB0@gateway:8765",)"
                  R"("status":"UPDATE OK","exit":0,"seconds":1.5,)"
                  R"("image":{"path":"/home/me/app.bin","bytes":64,"md5":"00"}})"
                  "\n");
        // Everything ahead of the result must match the input byte for byte.
        EXPECT_EQ(text.substr(0, text.size() - result.size()),
                  lines.substr(0, lines.rfind('\n', lines.size() - 2) + 1));
    }
}

TEST(JobOutputTest, JsonLinesThatAreNotEventsPassEscaped) {
    std::ostringstream out;
    JobOutput output(out, true, localNames());
    // The second line never gets its newline, so it is still incomplete when finish() is called.
    output.add(bytesOf("not json \x1b[31m\n{\"type\":\"result\""));
    output.finish();
    EXPECT_EQ(out.str(), "not json \\x1B[31m\n{\"type\":\"result\"");
    EXPECT_FALSE(output.resultWritten());  // a cut line is no result
}

}  // namespace
}  // namespace tav::cli
