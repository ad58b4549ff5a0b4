// sendCommandUnSz: the request, the device's ACK, NAK or CAN, resends, the
// return-code option and the input drain, with exact bytes both ways.
#include <gmock/gmock.h>

#include "sapi_test_support.h"

namespace tav::test {
namespace {

using ::testing::HasSubstr;

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;

// Soft reset request and the device's response to it: [0, 3, 1, 8].
const Bytes REQ{0x01, 0x03, 0x00, 0x08, 0xF4};
const Bytes RESP{0x01, 0x03, 0x01, 0x08, 0xF5};
// A frame the device had to deliver when it cancelled ours.
const Bytes NOTE = standardFrame(0x00, 0x2A, {0x00, 0x01, 0xC4});

using Reply = std::deque<Bytes>;  // pieces the device puts on the line after one send

struct CommandCase {
    const char* name;
    std::vector<Reply> replies;  // one per send; sends beyond them meet silence
    int tries;
    bool retcode;
    SapiResult expected;
    Bytes written;
};

class Command : public SapiLink, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, ExchangesExactBytes) {
    const CommandCase& c = GetParam();
    for (const Reply& reply : c.replies)
        replyToRequest(reply);
    EXPECT_EQ(link->sendCommandUnSz(0x08, {}, false, c.retcode, c.tries), c.expected);
    EXPECT_EQ(line->written, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, Command,
    ::testing::Values(
        CommandCase{"ack_response", {{{ACK}, RESP}}, 3, false, {0, 3, 1, 8}, concat({REQ, {ACK}})},
        CommandCase{"ack_response_one_piece",
                    {{concat({{ACK}, RESP})}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, {ACK}})},
        CommandCase{"three_naks",
                    {{{NAK}}, {{NAK}}, {{NAK}}, {{ACK}, RESP}},
                    3,
                    false,
                    {1},
                    concat({REQ, REQ, REQ})},
        CommandCase{"nak_then_ack",
                    {{{NAK}}, {{ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, REQ, {ACK}})},
        CommandCase{"four_naks_then_ack_with_five_tries",
                    {{{NAK}}, {{NAK}}, {{NAK}}, {{NAK}}, {{ACK}, RESP}},
                    5,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, REQ, REQ, REQ, REQ, {ACK}})},
        CommandCase{"one_try_gives_up_at_first_nak", {{{NAK}}, {{ACK}, RESP}}, 1, false, {1}, REQ},
        CommandCase{"zero_tries_still_sends_once", {{{NAK}}, {{ACK}, RESP}}, 0, false, {1}, REQ},
        // CAN: the device's frame is taken in and acknowledged, then dropped.
        CommandCase{"can_then_ack",
                    {{{CAN}, NOTE}, {{ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, {ACK}, REQ, {ACK}})},
        CommandCase{"can_with_bad_frame",
                    {{{CAN}, {0x01, 0x03, 0x00, 0x2A, 0x00}}, {{ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, {NAK}, REQ, {ACK}})},
        CommandCase{"can_with_nothing_after",
                    {{{CAN}}, {{ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, REQ, {ACK}})},
        CommandCase{"three_cans",
                    {{{CAN}, NOTE}, {{CAN}, NOTE}, {{CAN}, NOTE}},
                    3,
                    false,
                    {1},
                    concat({REQ, {ACK}, REQ, {ACK}, REQ, {ACK}})},
        // The input is drained once, before the first send only: an answer
        // that came early, behind the cancelled frame, is still taken.
        CommandCase{"can_then_early_answer_kept",
                    {{{CAN}, NOTE, {ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, {ACK}, REQ, {ACK}})},
        CommandCase{"nak_then_can_then_ack",
                    {{{NAK}}, {{CAN}, NOTE}, {{ACK}, RESP}},
                    3,
                    false,
                    {0, 3, 1, 8},
                    concat({REQ, REQ, {ACK}, REQ, {ACK}})},
        CommandCase{"stray_byte_no_resend", {{{0x42}}, {{ACK}, RESP}}, 3, false, {1}, REQ},
        CommandCase{"sof_instead_of_ack", {{RESP}}, 3, false, {1}, REQ},
        CommandCase{"silence", {}, 3, false, {1}, REQ},
        CommandCase{"ack_then_silence", {{{ACK}}}, 3, false, {5}, REQ},
        CommandCase{"ack_then_bad_checksum",
                    {{{ACK}, {0x01, 0x03, 0x01, 0x08, 0xF4}}},
                    3,
                    false,
                    {3},
                    concat({REQ, {NAK}})},
        CommandCase{"ack_then_truncated",
                    {{{ACK}, {0x01, 0x04, 0x01, 0x08}}},
                    3,
                    false,
                    {2},
                    concat({REQ, {NAK}})},
        // The return-code option puts a 0 in front of whatever followed the ACK.
        CommandCase{"retcode_ack_response",
                    {{{ACK}, RESP}},
                    3,
                    true,
                    {0, 0, 3, 1, 8},
                    concat({REQ, {ACK}})},
        CommandCase{"retcode_ack_silence", {{{ACK}}}, 3, true, {0, 5}, REQ},
        CommandCase{"retcode_ack_truncated",
                    {{{ACK}, {0x01, 0x04, 0x01, 0x08}}},
                    3,
                    true,
                    {0, 2},
                    concat({REQ, {NAK}})},
        CommandCase{"retcode_no_ack", {}, 3, true, {1}, REQ},
        CommandCase{"retcode_three_naks",
                    {{{NAK}}, {{NAK}}, {{NAK}}},
                    3,
                    true,
                    {1},
                    concat({REQ, REQ, REQ})},
        CommandCase{"retcode_stray", {{{0x99}}}, 3, true, {1}, REQ}),
    [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, ResentFrameCarriesTheNextSequenceNumber) {
    replyToRequest({{NAK}});
    replyToRequest({{ACK}, RESP});
    EXPECT_EQ(link->sendCommandUnSz(0x07, {}, true), (SapiResult{0, 3, 1, 8}));
    EXPECT_EQ(line->written, concat({{0x01, 0x04, 0x00, 0x07, 0x01, 0xFD},
                                     {0x01, 0x04, 0x00, 0x07, 0x02, 0xFE},
                                     {ACK}}));
    EXPECT_EQ(link->seqNo(), 3);
}

TEST_F(SapiLink, StaleInputIsDrainedBeforeTheRequest) {
    // A frame left over from earlier would otherwise read as the answer.
    line->queue(concat({{0x55}, standardFrame(0x01, 0x2B, {0x09})}));
    replyToRequest({{ACK}, RESP});
    EXPECT_EQ(link->sendCommandUnSz(0x08, {}), (SapiResult{0, 3, 1, 8}));
    EXPECT_EQ(line->written, concat({REQ, {ACK}}));
    EXPECT_TRUE(line->input.empty());
}

TEST_F(SapiLink, HandshakeRecordsInTheLog) {
    LogCapture log;
    replyToRequest({{NAK}});
    replyToRequest({{CAN}, NOTE});
    replyToRequest({{ACK}, RESP});
    link->sendCommandUnSz(0x08, {});
    link->sendCommandUnSz(0x08, {});
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("DEBUG << NACK\n"));
    EXPECT_THAT(text, HasSubstr("WARNING !!!CANCODE\n"));
    EXPECT_THAT(text, HasSubstr("DEBUG << ACK\n"));
    EXPECT_THAT(text, HasSubstr("DEBUG NO ACK\n"));
    EXPECT_LT(text.find("<< NACK"), text.find("!!!CANCODE"));
}

// Fail the line's n-th operation for every n the exchange reaches. The
// default policy turns each failure into a status; with raise-on-failure the
// port's exception reaches the caller. Either way nothing else escapes.
TEST(SapiFailureSweep, EveryFailurePointEndsCleanly) {
    std::ostringstream errors;
    log::setStreamForTesting(&errors);
    for (const bool raise : {false, true}) {
        bool completed = false;
        for (int n = 0; !completed && n < 100; ++n) {
            SCOPED_TRACE("operation " + std::to_string(n) + (raise ? " raising" : ""));
            auto line = std::make_shared<ScriptedLine>();
            VirtualClock clock;
            line->clock = &clock;
            // The first send is refused, the resend answered.
            line->onWrite = [](ByteView bytes, ScriptedLine& l) {
                if (bytes.size() != REQ.size())
                    return;
                l.queue(l.written.size() == REQ.size() ? Bytes{NAK} : concat({{ACK}, RESP}));
            };
            auto port = std::make_unique<Port>(std::make_unique<ScriptedBackend>(line), "tty");
            ASSERT_TRUE(port->Open());
            line->failAtOperation = line->operations + n;
            SerialAPICommand link(std::move(port), clock);
            link.setPortExcPolicy(raise);
            try {
                const SapiResult result = link.sendCommandUnSz(0x08, {});
                ASSERT_FALSE(result.empty());
                completed = line->operations <= line->failAtOperation;
                if (completed) {
                    EXPECT_EQ(result, (SapiResult{0, 3, 1, 8}));
                } else {
                    EXPECT_FALSE(raise) << "a raising port must not fail silently";
                    // A failed write of our own ACK goes unnoticed; every other
                    // failure is a status.
                    const std::vector<SapiResult> allowed{{0, 3, 1, 8}, {1}, {2}, {3}, {5}};
                    EXPECT_THAT(allowed, ::testing::Contains(result));
                    EXPECT_THAT(errors.str(), HasSubstr("***Exception Port."));
                }
            } catch (const TAVSerialPortException&) {
                EXPECT_TRUE(raise);
            }
            EXPECT_LT(clock.now() - 1000.0, 3 * (3.5 + 1.2) + 3.0);
            errors.str("");
        }
        EXPECT_TRUE(completed);
    }
    log::setStreamForTesting(nullptr);
}

}  // namespace
}  // namespace tav::test
