// What the link makes of the device's bytes: the start-of-frame wait,
// standard and extended frames, every failure status, and the ACK or NAK it
// answers with. Waits run on the virtual clock.
#include "sapi_test_support.h"

namespace tav::test {
namespace {

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

struct RecvCase {
    const char* name;
    bool ext;
    std::vector<Bytes> input;  // pieces as they arrive, one port read at most each
    SapiResult expected;
    Bytes answer;  // what the link writes back
};

class Receive : public SapiLink, public ::testing::WithParamInterface<RecvCase> {};

TEST_P(Receive, GivesStatusAndAnswers) {
    const RecvCase& c = GetParam();
    link->enableExtAPI(c.ext);
    for (const Bytes& piece : c.input)
        line->queue(piece);
    EXPECT_EQ(link->recvIncomingRequest(), c.expected);
    EXPECT_EQ(line->written, c.answer);
    // Whatever happened, the wait stayed bounded: the start-of-frame wait plus
    // one read timeout and one pause, plus the frame's own reads.
    EXPECT_LT(elapsed(), 3.5 + 1.0 + 0.2 + 3 * 1.0);
}

// A radio notification: function 0x2A, payload 00 05 C4 01 02.
const Bytes NOTIFICATION = standardFrame(0x00, 0x2A, {0x00, 0x05, 0xC4, 0x01, 0x02});

INSTANTIATE_TEST_SUITE_P(
    Frames, Receive,
    ::testing::Values(
        RecvCase{"notification",
                 false,
                 {NOTIFICATION},
                 {0, 8, 0x00, 0x2A, 0x00, 0x05, 0xC4, 0x01, 0x02},
                 {ACK}},
        // The type byte is not examined: a response is received alike.
        RecvCase{"response", false, {{0x01, 0x03, 0x01, 0x08, 0xF5}}, {0, 3, 1, 8}, {ACK}},
        // LEN 1: only a checksum (FF^01); accepted with two elements.
        RecvCase{"len_one", false, {{0x01, 0x01, 0xFE}}, {0, 1}, {ACK}},
        // LEN 2: a type and a checksum, no function id.
        RecvCase{"len_two", false, {{0x01, 0x02, 0x01, 0xFC}}, {0, 2, 1}, {ACK}},
        RecvCase{"noise_before_sof",
                 false,
                 {{0x55, 0xAA, 0x06, 0x15}, {0x01, 0x03, 0x01, 0x08, 0xF5}},
                 {0, 3, 1, 8},
                 {ACK}},
        RecvCase{"noise_in_same_piece",
                 false,
                 {{0xFF, 0x00, 0x01, 0x03, 0x01, 0x08, 0xF5}},
                 {0, 3, 1, 8},
                 {ACK}},
        RecvCase{"header_split_from_body",
                 false,
                 {{0x01}, {0x03}, {0x01, 0x08, 0xF5}},
                 {0, 3, 1, 8},
                 {ACK}},
        RecvCase{"bad_checksum", false, {{0x01, 0x03, 0x01, 0x08, 0xF4}}, {3}, {NAK}},
        RecvCase{"truncated", false, {{0x01, 0x05, 0x01, 0x08}}, {2}, {NAK}},
        // The body arrived in two reads; one read is all the link waits for.
        RecvCase{"body_split_across_reads", false, {{0x01, 0x03, 0x01}, {0x08, 0xF5}}, {2}, {NAK}},
        RecvCase{"oversized_len_255_short_body",
                 false,
                 {concat({{0x01, 0xFF}, filled(40)})},
                 {2},
                 {NAK}},
        RecvCase{"len_zero_ext_off", false, {{0x01, 0x00, 0x01, 0x08, 0xF5}}, {2}, {NAK}},
        RecvCase{"sof_then_silence", false, {{0x01}}, {5}, {}},
        RecvCase{"silence", false, {}, {5}, {}},
        RecvCase{"only_noise", false, {filled(200, 0x02)}, {5}, {}},
        // Extended frames, read only with extended mode on.
        RecvCase{"ext_ok",
                 true,
                 {deviceExtFrame({0x01, 0x2A, 0x05})},
                 {0, 0, 0x00, 0x06, 0x01, 0x2A, 0x05},
                 {ACK}},
        RecvCase{"ext_len_3_crc_only",
                 true,
                 {{0x01, 0x00, 0x00, 0x03, 0xCC, 0x9C}},
                 {0, 0, 0x00, 0x03},
                 {ACK}},
        RecvCase{"ext_long",
                 true,
                 {deviceExtFrame(filled(300))},
                 asResult(concat({{0, 0, 0x01, 0x2F}, filled(300)})),
                 {ACK}},
        RecvCase{"ext_bad_crc",
                 true,
                 {{0x01, 0x00, 0x00, 0x06, 0x01, 0x2A, 0x05, 0x80, 0xA9}},
                 {3},
                 {NAK}},
        RecvCase{"ext_one_len_byte", true, {{0x01, 0x00, 0x00}}, {6}, {NAK}},
        RecvCase{"ext_no_len_bytes", true, {{0x01, 0x00}}, {6}, {NAK}},
        RecvCase{"ext_len_below_3", true, {{0x01, 0x00, 0x00, 0x02, 0xAA}}, {6}, {NAK}},
        RecvCase{
            "ext_body_short", true, {{0x01, 0x00, 0x00, 0x06, 0x01, 0x2A, 0x05, 0x80}}, {6}, {NAK}},
        RecvCase{"ext_oversized_ffff_short",
                 true,
                 {concat({{0x01, 0x00, 0xFF, 0xFF}, filled(64)})},
                 {6},
                 {NAK}},
        // With extended mode on a standard frame is still read as one.
        RecvCase{
            "standard_with_ext_on", true, {{0x01, 0x03, 0x01, 0x08, 0xF5}}, {0, 3, 1, 8}, {ACK}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, TrailingBytesOfAFrameStayAmongTheParameters) {
    // A callback byte 0x07 the device appended after its parameters.
    line->queue(standardFrame(0x01, 0x2B, {0x01, 0x07}));
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{0, 5, 1, 0x2B, 0x01, 0x07}));
}

TEST_F(SapiLink, FramesInOnePieceAreReadOneAfterTheOther) {
    line->queue(concat({standardFrame(0, 0x2A, {1}), standardFrame(0, 0x2A, {2})}));
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{0, 4, 0, 0x2A, 1}));
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{0, 4, 0, 0x2A, 2}));
    EXPECT_EQ(line->written, (Bytes{ACK, ACK}));
}

struct SofWaitCase {
    const char* name;
    double timeout;
    std::vector<Bytes> input;
    bool found;
    double minElapsed;
    double maxElapsed;
};

class WaitSof : public SapiLink, public ::testing::WithParamInterface<SofWaitCase> {};

// Silence costs one read timeout (1 s) and a 0.1 s pause per poll; each
// foreign byte costs a 0.2 s pause; the deadline is tested before each read.
TEST_P(WaitSof, FindsStartByteWithinDeadline) {
    const SofWaitCase& c = GetParam();
    link->setRcvSofTimeout(c.timeout);
    EXPECT_EQ(link->getRcvSofTimeout(), c.timeout);
    for (const Bytes& piece : c.input)
        line->queue(piece);
    EXPECT_EQ(link->waitSOF(), c.found);
    EXPECT_GE(elapsed(), c.minElapsed - 1e-9);
    EXPECT_LE(elapsed(), c.maxElapsed + 1e-9);
    EXPECT_TRUE(line->written.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Timing, WaitSof,
    ::testing::Values(
        SofWaitCase{"immediate", 3.5, {{0x01}}, true, 0.0, 0.0},
        SofWaitCase{"silent_line", 3.5, {}, false, 3.5, 3.5 + 1.1},
        SofWaitCase{"five_noise_bytes", 3.5, {{9, 9, 9, 9, 9, 0x01}}, true, 1.0, 1.0},
        // 18 pauses of 0.2 s use up 3.5 s before byte 19.
        SofWaitCase{
            "noise_outlasts_deadline", 3.5, {concat({filled(25, 2), {0x01}})}, false, 3.5, 3.7},
        SofWaitCase{"zero_timeout_reads_nothing", 0.0, {{0x01}}, false, 0.0, 0.0},
        SofWaitCase{"short_timeout_silent", 0.5, {}, false, 0.5, 1.1}),
    [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, NoiseCannotHoldTheReceiverOpen) {
    // A device babbling forever: each read gets one foreign byte.
    line->queue(Bytes(100000, 0x55));
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{5}));
    EXPECT_LE(elapsed(), 3.5 + 0.2 + 1e-9);
    EXPECT_LT(line->operations - startOps, 25);
}

TEST_F(SapiLink, SilentDeviceGivesNoSofEveryTime) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{5}));
    }
    EXPECT_LE(elapsed(), 3 * (3.5 + 1.1));
    EXPECT_TRUE(line->written.empty());
}

}  // namespace
}  // namespace tav::test
