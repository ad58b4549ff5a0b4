// The messages of a job and the base64 inside them.
#include "remote/job_messages.h"

#include <gtest/gtest.h>

#include "log/log_format.h"
#include "remote/base64.h"

namespace tav {
namespace {

// Checks the texts that a job's client and service exchange, from the base64 that carries raw
// bytes up to whole requests, events and log lines. Base64 is tested alone first, since output,
// log and image messages rely on it. Event messages are then parsed from hand-written JSON and
// from the service's own writers, so both sides are held to one format. The log tests do the same
// for lines that carry a level ahead of the user's text, including lines where that mark is
// broken.
struct Base64Case {
    const char* name;
    std::string bytes;
    std::string text;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

// RFC 4648's own vectors, and every byte value.
TEST_P(Base64, EncodesAndDecodesBothWays) {
    const Base64Case& c = GetParam();
    // Built from the string's range, not from a C string, so the zero bytes in high_bytes and
    // every_byte are kept.
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(base64Encode(bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), bytes);
}

std::string everyByte() {
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// The explicit length 3 in high_bytes keeps its final zero byte, which the plain constructor would
// take as the end. The 256 bytes of every_byte are 85 groups of three and one left over, hence the
// two padding signs at its end.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64,
    ::testing::Values(Base64Case{"empty", "", ""}, Base64Case{"f", "f", "Zg=="},
                      Base64Case{"fo", "fo", "Zm8="}, Base64Case{"foo", "foo", "Zm9v"},
                      Base64Case{"foob", "foob", "Zm9vYg=="},
                      Base64Case{"fooba", "fooba", "Zm9vYmE="},
                      Base64Case{"foobar", "foobar", "Zm9vYmFy"},
                      Base64Case{"high_bytes", std::string("\xff\xfe\x00", 3), "//4A"},
                      Base64Case{"every_byte", everyByte(),
                                 "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v"
                                 "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f"
                                 "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
                                 "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
                                 "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v"
                                 "8PHy8/T19vf4+fr7/P3+/w=="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, RefusesWhatIsNotBase64) {
    // In turn: padding missing, padding one short, padding too long, a character outside the
    // alphabet, text after the padding, padding at the front, and a space. Each must be refused as
    // a whole, not decoded up to the fault.
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zm 9"})
        EXPECT_FALSE(base64Decode(text)) << text;
}

// A row that leaves out status and reason expects 0 and none, so an output event must not pick up
// either.
struct EventCase {
    const char* name;
    const char* message;
    std::optional<JobEvent::Kind> kind;  // none: not a job event
    std::string data;
    int status = 0;
    std::optional<std::string> reason;
};

class JobEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(JobEvents, AreReadFromTheServicesMessages) {
    const EventCase& c = GetParam();
    const auto event = parseJobEvent(Json::parse(c.message));
    // Asserted before the values are read, because both optionals are dereferenced below; a row
    // without a kind ends at the return.
    ASSERT_EQ(event.has_value(), c.kind.has_value());
    if (!event)
        return;
    EXPECT_EQ(event->kind, *c.kind);
    EXPECT_EQ(std::string(event->data.begin(), event->data.end()), c.data);
    EXPECT_EQ(event->status, c.status);
    EXPECT_EQ(event->reason, c.reason);
}

// Numbers out of range are clamped to the nearest int: 4294967296 has 32 zero low bits and would
// become 0 if cut, and 18446744073709551615 would become -1, but both must read as 2147483647. A
// status of the wrong type or data that does not decode drops the whole event.
INSTANTIATE_TEST_SUITE_P(
    Table, JobEvents,
    ::testing::Values(
        EventCase{"output", R"({"job": "output", "data": "T0sNCg=="})", JobEvent::Kind::Output,
                  "OK\r\n"},
        EventCase{"log", R"({"job": "log", "data": "RVJST1IK"})", JobEvent::Kind::Log, "ERROR\n"},
        EventCase{"end", R"({"job": "end", "status": 255})", JobEvent::Kind::End, "", 255},
        EventCase{"end_with_reason", R"({"job": "end", "status": 255, "reason": "lost"})",
                  JobEvent::Kind::End, "", 255, "lost"},
        EventCase{"answer", R"({"response": "job", "done": true})", std::nullopt},
        EventCase{"unknown_kind", R"({"job": "progress", "data": ""})", std::nullopt},
        EventCase{"data_not_base64", R"({"job": "output", "data": "***"})", std::nullopt},
        EventCase{"data_missing", R"({"job": "log"})", std::nullopt},
        // Statuses past int's range must not wrap into a program's 0.
        EventCase{"status_2_to_the_32", R"({"job": "end", "status": 4294967296})",
                  JobEvent::Kind::End, "", 2147483647},
        EventCase{"status_below_int", R"({"job": "end", "status": -4294967296})",
                  JobEvent::Kind::End, "", -2147483647 - 1},
        EventCase{"status_past_int64", R"({"job": "end", "status": 18446744073709551615})",
                  JobEvent::Kind::End, "", 2147483647},
        EventCase{"status_not_a_number", R"({"job": "end", "status": "0"})", std::nullopt},
        EventCase{"not_an_object", R"(["job", "end"])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What the service writes, the client reads back the same.
TEST(JobMessages, ServiceTextsReadBackAsTheirEvents) {
    // A zero byte and 0xFF, which is not valid UTF-8, show that the data survives as bytes and not
    // as text.
    const Bytes bytes{'\r', 0, 0xFF};
    const auto output = parseJobEvent(Json::parse(jobOutputText(bytes)));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->kind, JobEvent::Kind::Output);
    EXPECT_EQ(output->data, bytes);
    const auto end = parseJobEvent(Json::parse(jobEndText(2, "bad options")));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 2);
    EXPECT_EQ(end->reason, "bad options");
}

TEST(JobMessages, RequestCarriesEveryFieldInOrder) {
    const JobRequest request{"update", "/dev/ttyUSB0", {"-b", "9600"}, 4096};
    // The texts are compared character for character, so the order of the keys and the spacing
    // count as well as the values.
    EXPECT_EQ(jobRequestText(request),
              R"({"action": "job", "params": {"command": "update", "device": "/dev/ttyUSB0", )"
              R"("options": ["-b", "9600"], "image_bytes": 4096}})");
    EXPECT_EQ(imagePieceText(Bytes{'f', 'o'}),
              R"({"action": "image", "params": {"data": "Zm8="}})");
    EXPECT_EQ(cancelRequestText(), R"({"action": "cancel", "params": {}})");
}

// A record the host's tool formats with the job's log format splits back
// into its level and the line the user's format alone would make.
TEST(JobLog, RecordsCarryTheirLevelAheadOfTheUsersFormat) {
    const std::string userFormat = "%(levelname)s: %(message)s";
    const auto format = log::LogFormat::compile(jobLogFormat(userFormat));
    ASSERT_TRUE(format);
    log::Record record;
    record.levelno = 40;
    record.levelname = "ERROR";
    record.message = "Connect port fail";
    const std::string line = format->render(record);
    const JobLogLine split = splitJobLogLine(line);
    EXPECT_EQ(split.level, 40);
    EXPECT_EQ(split.message, "Connect port fail");
    EXPECT_EQ(split.text, "ERROR: Connect port fail");
}

TEST(JobLog, LinesWithoutAWholeMarkAreTakenAsTheyAre) {
    // A whole mark is 0x1e, the level's digits, 0x1e, the message, 0x1e, then the text. With only
    // the first two separators the level is known but the text stays empty; without a valid level
    // the line comes back unchanged. Two digits are accepted and five are not. The literals are
    // split after \x1e because a hex escape would swallow the digits that follow.
    struct Case {
        std::string line;
        std::optional<int> level;
        std::string text;
    };
    const std::vector<Case> cases{
        {"\x1e"
         "50\x1e"
         "x\x1e"
         "CRITICAL x",
         50, "CRITICAL x"},
        // A message that goes on in the next lines: no text yet.
        {"\x1e"
         "50\x1e"
         "CRITICAL x",
         50, ""},
        {"\x1e"
         "0\x1e",
         0, ""},
        {"continued message", std::nullopt, "continued message"},
        {"", std::nullopt, ""},
        {"\x1e"
         "40 no end",
         std::nullopt,
         "\x1e"
         "40 no end"},
        {"\x1e\x1e"
         "empty level",
         std::nullopt,
         "\x1e\x1e"
         "empty level"},
        {"\x1e"
         "4x\x1e"
         "not a number",
         std::nullopt,
         "\x1e"
         "4x\x1e"
         "not a number"},
        {"\x1e"
         "12345\x1e"
         "too long",
         std::nullopt,
         "\x1e"
         "12345\x1e"
         "too long"},
    };
    for (const Case& c : cases) {
        const JobLogLine split = splitJobLogLine(c.line);
        EXPECT_EQ(split.level, c.level) << c.line;
        EXPECT_EQ(split.text, c.text) << c.line;
    }
}

}  // namespace
}  // namespace tav
