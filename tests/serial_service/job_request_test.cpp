// The checks of a job request: what the service runs for a client, and what
// it refuses before anything starts.
#include "job_request.h"

#include <gtest/gtest.h>

namespace tav::service {
namespace {

// One row of the table below: a request and the verdict expected for it. All three fields are
// string literals, so a row owns nothing and can be copied freely.
struct RequestCase {
    // Becomes the end of the test's name through the generator at the foot of the table, so it
    // must be unique there and hold only letters, digits and underscores.
    const char* name;
    // Must be well-formed JSON even in a row that expects a refusal: the text is parsed before the
    // checks under test see it, and a syntax error would throw there instead of giving a reason.
    const char* params;  // the request's params, as JSON text
    const char* reason;  // "" for an accepted request
};

// Holds no state: the checks need neither a running service nor a device, only the row. Each row
// runs as a test of its own, so one failing request does not hide the others.
class JobRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(JobRequests, AreCheckedBeforeAnythingRuns) {
    const RequestCase& c = GetParam();
    const JobRequestOutcome outcome = parseJobRequest(Json::parse(c.params));
    // The empty reason picks the branch, and it has to be told apart here: as a prefix it would
    // match whatever reason came back, and the comparison below would prove nothing.
    if (std::string(c.reason).empty()) {
        EXPECT_TRUE(outcome.plan) << outcome.reason;
        // A plan and a reason exclude each other: an accepted request must not carry a leftover
        // complaint.
        EXPECT_EQ(outcome.reason, "");
    } else {
        EXPECT_FALSE(outcome.plan);
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the reason begins with the expected text. A row can thus give "bad options: "
        // and leave the detail after it open, while a reason that merely contains the text further
        // on fails.
        EXPECT_EQ(outcome.reason.rfind(c.reason, 0), 0U) << outcome.reason;
    }
}

// A refused row should break one rule only, or its reason may come from another check. So
// second_file declares a valid image of 1 byte, leaving the extra path as the only thing to
// refuse, and image_too_large asks for 4194305 bytes, just one past the limit of 4194304.
INSTANTIATE_TEST_SUITE_P(
    Table, JobRequests,
    ::testing::Values(
        RequestCase{"info", R"({"command": "info", "device": "/dev/ttyUSB0"})", ""},
        RequestCase{"update",
                    R"({"command": "update", "device": "/dev/ttyUSB0", "image_bytes": 4096,
                        "options": ["-b", "9600", "-dbg", "INFO", "-dbgf", "%(message)s"]})",
                    ""},
        RequestCase{"uart",
                    R"({"command": "uart", "device": "/dev/ttyUSB0", "options": ["230400"]})", ""},
        RequestCase{"radiotest",
                    R"({"command": "radiotest", "device": "/dev/ttyUSB0",
                        "options": ["-m", "MODEM", "-c", "12", "--json"]})",
                    ""},
        RequestCase{"not_an_object", R"([1, 2])", "no job parameters"},
        RequestCase{"no_command", R"({"device": "/dev/ttyUSB0"})", "no command"},
        RequestCase{"command_not_text", R"({"command": 7, "device": "/dev/ttyUSB0"})",
                    "no command"},
        RequestCase{"unknown_command", R"({"command": "flash", "device": "/dev/ttyUSB0"})",
                    "unknown command"},
        RequestCase{"no_device", R"({"command": "info"})", "no device"},
        RequestCase{"empty_device", R"({"command": "info", "device": ""})", "no device"},
        RequestCase{"device_elsewhere",
                    R"({"command": "info", "device": "/dev/ttyUSB0@10.0.0.1:8765"})",
                    "the device must be one of this machine's"},
        RequestCase{"options_not_a_list",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "options": "-b 9600"})",
                    "options must be a list of texts"},
        RequestCase{"option_not_text",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "options": [9600]})",
                    "options must be a list of texts"},
        RequestCase{"unknown_option",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "options": ["-c", "3"]})",
                    "bad options: "},
        RequestCase{"bad_value",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "options": ["-b", "0x10"]})",
                    "bad options: "},
        RequestCase{
            "log_file",
            R"({"command": "info", "device": "/dev/ttyUSB0", "options": ["-dbgo", "/tmp/x"]})",
            "-dbgo names a file"},
        RequestCase{"log_file_long",
                    R"({"command": "info", "device": "/dev/ttyUSB0",
                        "options": ["--debug_filename=/tmp/x"]})",
                    "-dbgo names a file"},
        RequestCase{"log_format_too_wide",
                    R"({"command": "info", "device": "/dev/ttyUSB0",
                        "options": ["-dbgf", "%(message)2000000000s"]})",
                    "invalid log format: field 'message' asks for a width or precision past 1000"},
        RequestCase{"log_format_unknown_field",
                    R"({"command": "info", "device": "/dev/ttyUSB0",
                        "options": ["--debug_format=%(password)s"]})",
                    "invalid log format: unknown field 'password'"},
        RequestCase{"another_job",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "options": ["--at-host"]})",
                    "a job cannot start another job"},
        RequestCase{"help", R"({"command": "info", "device": "/dev/ttyUSB0", "options": ["-h"]})",
                    "help and version are not jobs"},
        RequestCase{"second_file",
                    R"({"command": "update", "device": "/dev/ttyUSB0", "image_bytes": 1,
                        "options": ["/etc/shadow"]})",
                    "bad options: "},
        RequestCase{"image_missing", R"({"command": "update", "device": "/dev/ttyUSB0"})",
                    "image missing or empty"},
        RequestCase{"image_empty",
                    R"({"command": "se", "device": "/dev/ttyUSB0", "image_bytes": 0})",
                    "image missing or empty"},
        RequestCase{
            "image_too_large",
            R"({"command": "bootloader", "device": "/dev/ttyUSB0", "image_bytes": 4194305})",
            "image larger than 4194304 bytes"},
        RequestCase{"image_negative",
                    R"({"command": "update", "device": "/dev/ttyUSB0", "image_bytes": -1})",
                    "image_bytes must be a number of bytes"},
        RequestCase{"image_for_info",
                    R"({"command": "info", "device": "/dev/ttyUSB0", "image_bytes": 10})",
                    "info takes no image"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the child process is given: the command, the image where the tool
// takes a file, the checked options, and the device last.
TEST(JobArguments, PutTheImageAndDeviceWhereTheToolTakesThem) {
    // The request gives only the image's size. The 5 must not turn up among the arguments; the
    // path comes from the caller of jobArguments.
    const JobRequestOutcome update = parseJobRequest(Json::parse(
        R"({"command": "update", "device": "/dev/ttyUSB0", "image_bytes": 5,
            "options": ["-dbg", "INFO"]})"));
    // Must stop the test on failure, since the next statement dereferences the plan.
    ASSERT_TRUE(update.plan);
    // The whole list is compared, so order counts: the image directly after the command, the
    // client's options in the order they came, then the device behind a -d that the client never
    // sent.
    EXPECT_EQ(jobArguments(*update.plan, "/tmp/job/image"),
              (std::vector<std::string>{"update", "/tmp/job/image", "-dbg", "INFO", "-d",
                                        "/dev/ttyUSB0"}));
    // A command without an image: its own positional value, the rate 230400, arrives as an option
    // and has to follow the command directly.
    const JobRequestOutcome uart = parseJobRequest(
        Json::parse(R"({"command": "uart", "device": "/dev/ttyS1", "options": ["230400"]})"));
    ASSERT_TRUE(uart.plan);
    // The path passed here must be dropped. Were it inserted as for update, the list would have
    // five entries instead of four and the comparison would fail.
    EXPECT_EQ(jobArguments(*uart.plan, "unused"),
              (std::vector<std::string>{"uart", "230400", "-d", "/dev/ttyS1"}));
}

}  // namespace
}  // namespace tav::service
