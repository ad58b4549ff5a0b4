// The simulated adapter's Serial API side, driven byte for byte.
#include <gtest/gtest.h>

#include "sapi_test_support.h"
#include "serial_api_adapter.h"

namespace tav::test {
namespace {

using sim::AckFault;
using sim::FrameFault;
using sim::RadioTestParams;
using sim::SerialApiAdapter;
using sim::SerialApiAdapterOptions;

constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;

const Bytes PACKET{0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x0F,
                   0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// Five header bytes come before the packet, and the fifth, 0x11, declares its 17 bytes. The
// constants here are built at start-up in the order they are defined, so PACKET has to stay above
// this one.
const Bytes MODEM_REQUEST =
    standardFrame(0x00, 0x2B, concat({{0xAB, 0xCD, 0x00, 0x00, 0x11}, PACKET}));
// Tests also feed this frame in pieces by pointer and count, so its five-byte layout matters: the
// first two bytes are the start byte and LEN.
const Bytes SOFT_RESET{0x01, 0x03, 0x00, 0x08, 0xF4};
// The adapter's answers: the packet went out (01), and the reset.
const Bytes PACKET_SENT{0x01, 0x04, 0x01, 0x2B, 0x01, 0xD0};
const Bytes RESET_DONE{0x01, 0x03, 0x01, 0x08, 0xF5};

// The first value is the mode. Mode 5 makes the adapter a modem that reports packets; modes 1 to 4
// send no reports.
RadioTestParams modem() {
    return RadioTestParams{5, 249, 11, 180, 1000};
}

// A report is sent unasked, so it has type 0x00 like a request, not 0x01 like an answer. Three
// bytes precede the packet, which makes LEN 23 for the 17 bytes of PACKET.
Bytes notificationFrame(uint8_t channel_index, uint8_t rssi, const Bytes& packet) {
    return standardFrame(0x00, 0x2A, concat({{0x00, channel_index, rssi}, packet}));
}

struct ExchangeCase {
    const char* name;
    Bytes in;
    Bytes out;
};

class AdapterExchange : public ::testing::TestWithParam<ExchangeCase> {};

// Feeds the same input to two fresh adapters, once in one piece and once byte by byte, because a
// serial read may split a frame anywhere. Time stays at 0.0, so the byte timeout plays no part.
TEST_P(AdapterExchange, AnswersWholeAndByteByByte) {
    const ExchangeCase& c = GetParam();
    SerialApiAdapter whole(modem());
    EXPECT_EQ(whole.receive(c.in, 0.0), c.out);
    SerialApiAdapter bytewise(modem());
    Bytes out;
    for (uint8_t byte : c.in) {
        const Bytes piece = bytewise.receive(ByteView(&byte, 1), 0.0);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(out, c.out);
}

// LEN counts at least itself, the type and the function id, so values below 3 are refused even
// where the checksum fits, as in 01 01 FE. After a refusal the adapter looks for the next start
// byte, and leftover bytes cause no second NAK.
INSTANTIATE_TEST_SUITE_P(
    Frames, AdapterExchange,
    ::testing::Values(ExchangeCase{"modem_request", MODEM_REQUEST, concat({{ACK}, PACKET_SENT})},
                      ExchangeCase{"soft_reset", SOFT_RESET, concat({{ACK}, RESET_DONE})},
                      // Other requests are acknowledged and not answered.
                      ExchangeCase{"unknown_request", standardFrame(0x00, 0x07, {}), {ACK}},
                      ExchangeCase{"reset_subcommand", standardFrame(0x00, 0x08, {0x05}), {ACK}},
                      ExchangeCase{"noise_then_request", concat({{0x55, 0x00, 0xFF}, SOFT_RESET}),
                                   concat({{ACK}, RESET_DONE})},
                      ExchangeCase{"bad_checksum", {0x01, 0x03, 0x00, 0x08, 0xF5}, {NAK}},
                      ExchangeCase{"len_zero", {0x01, 0x00}, {NAK}},
                      ExchangeCase{"len_one", {0x01, 0x01, 0xFE}, {NAK}},
                      ExchangeCase{"len_two", {0x01, 0x02, 0x00, 0xFD}, {NAK}},
                      ExchangeCase{"bad_then_good",
                                   concat({{0x01, 0x03, 0x00, 0x08, 0x00}, SOFT_RESET}),
                                   concat({{NAK, ACK}, RESET_DONE})},
                      ExchangeCase{"host_acks_are_silent", {ACK, NAK, CAN}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(SerialApiAdapter, UnfinishedFrameIsRejectedAfterTheByteTimeout) {
    SerialApiAdapter adapter(modem());
    EXPECT_EQ(adapter.receive({SOFT_RESET.data(), 3}, 0.0), Bytes{});
    // The byte timeout lies between 0.1 and 0.2 seconds: the first poll is still patient, the
    // second gives up.
    EXPECT_EQ(adapter.poll(0.1), Bytes{});
    EXPECT_EQ(adapter.poll(0.2), (Bytes{NAK}));
    // The rejected frame is forgotten, so it costs one NAK and not one per poll.
    EXPECT_EQ(adapter.poll(0.3), Bytes{});
    // A late rest of the old frame is noise; a new frame is read afresh.
    EXPECT_EQ(adapter.receive(concat({{0x08, 0xF4}, SOFT_RESET}), 0.4),
              concat({{ACK}, RESET_DONE}));
}

TEST(SerialApiAdapter, LateBytesOfAStaleFrameStartOver) {
    SerialApiAdapter adapter(modem());
    adapter.receive({SOFT_RESET.data(), 2}, 0.0);
    // No poll runs in between, so receive itself must drop the stale frame before it reads the new
    // bytes. Joined to the old 01 03, the new bytes 01 03 00 would complete a frame with a wrong
    // checksum, and the reset would be lost.
    EXPECT_EQ(adapter.receive(SOFT_RESET, 1.0), concat({{NAK, ACK}, RESET_DONE}));
}

TEST(SerialApiAdapter, ModemReportsPacketsAtItsRateAfterTheRequest) {
    SerialApiAdapterOptions options;
    // A quarter of a second is exact in binary floating point, so polls placed right on a due time
    // do not suffer from rounding.
    options.notificationInterval = 0.25;
    options.channelIndex = 5;
    options.rssi = 0xC4;
    SerialApiAdapter adapter(modem(), options);
    EXPECT_EQ(adapter.poll(10.0), Bytes{}) << "nothing before the packet request";
    adapter.receive(MODEM_REQUEST, 10.0);
    // The interval counts from the request at 10.0, which puts the first report at 10.25.
    EXPECT_EQ(adapter.poll(10.2), Bytes{});
    const Bytes report = notificationFrame(5, 0xC4, PACKET);
    EXPECT_EQ(adapter.poll(10.25), report);
    EXPECT_EQ(adapter.poll(10.3), Bytes{});
    // Due times run from 10.5 to 12.25. With the report at 10.25 that makes the nine counted
    // below.
    for (int k = 2; k <= 9; ++k) {
        EXPECT_EQ(adapter.poll(10.0 + 0.25 * k), report) << k;
        EXPECT_EQ(adapter.poll(10.1 + 0.25 * k), Bytes{}) << k;
    }
    EXPECT_EQ(adapter.notificationsSent(), 9);
    // A late poll sends one report, not the backlog.
    EXPECT_EQ(adapter.poll(13.0), report);
    // The reports due at 12.5, 12.75 and 13.0 were merged into one, so nothing is left for the
    // same moment.
    EXPECT_EQ(adapter.poll(13.0), Bytes{});
    // The closing reset ends the reports.
    EXPECT_EQ(adapter.receive(SOFT_RESET, 13.1), concat({{ACK}, RESET_DONE}));
    EXPECT_TRUE(adapter.resetRequested());
    EXPECT_EQ(adapter.poll(20.0), Bytes{});
}

TEST(SerialApiAdapter, ReportsStopAtTheirLimitAndNeverInsideAHostFrame) {
    SerialApiAdapterOptions options;
    options.notificationInterval = 1.0;
    options.notificationLimit = 2;
    SerialApiAdapter adapter(modem(), options);
    adapter.receive(MODEM_REQUEST, 0.0);
    // Sent only 0.05 seconds before the poll, so the open frame has not timed out when the report
    // falls due at 1.0.
    adapter.receive({SOFT_RESET.data(), 2}, 0.95);
    EXPECT_EQ(adapter.poll(1.0), Bytes{}) << "a host frame is arriving";
    // Completes the frame from its third byte. The overdue report does not slip in before the ACK
    // or after the answer.
    EXPECT_EQ(adapter.receive({SOFT_RESET.data() + 2, 3}, 1.0), concat({{ACK}, RESET_DONE}));
    EXPECT_EQ(adapter.poll(1.0), Bytes{}) << "reset stops the reports";

    // A fresh adapter is needed, since the reset ended the reports of the first one.
    SerialApiAdapter limited(modem(), options);
    limited.receive(MODEM_REQUEST, 0.0);
    int count = 0;
    // Nine polls, each a full interval apart, would give nine reports without the limit.
    for (int t = 1; t < 10; ++t)
        count += limited.poll(t).empty() ? 0 : 1;
    EXPECT_EQ(count, 2);
}

TEST(SerialApiAdapter, OtherModesSendNoReports) {
    for (int mode : {1, 2, 3, 4}) {
        SerialApiAdapter adapter(RadioTestParams{mode, 249, 11, 180, 1000});
        EXPECT_FALSE(adapter.isModem());
        // The packet request is still acknowledged and answered as sent; only the later reports
        // are absent.
        EXPECT_EQ(adapter.receive(MODEM_REQUEST, 0.0), concat({{ACK}, PACKET_SENT}));
        for (int t = 1; t < 5; ++t)
            EXPECT_EQ(adapter.poll(t), Bytes{});
    }
}

TEST(SerialApiAdapter, ReportCarriesTheDeclaredPacketOnly) {
    // The options are given by position: interval 1.0, no limit, then 0x02 as channel index and
    // 0x10 as RSSI, which reappear in the expected report.
    SerialApiAdapter adapter(modem(), SerialApiAdapterOptions{1.0, {}, 0x00, 0x02, 0x10, 0.15});
    // Declared length 2, three bytes sent: the report carries two.
    adapter.receive(standardFrame(0x00, 0x2B, {0xAB, 0xCD, 0x00, 0x00, 0x02, 0x61, 0x62, 0x63}),
                    0.0);
    EXPECT_EQ(adapter.poll(1.0), notificationFrame(0x02, 0x10, {0x61, 0x62}));
    // A request too short for its header gives an empty packet.
    SerialApiAdapter bare(modem(), SerialApiAdapterOptions{1.0, {}, 0x00, 0x02, 0x10, 0.15});
    // One parameter is less than the five header bytes, so there is no declared length to read.
    // The report is still sent, with nothing after its RSSI.
    bare.receive(standardFrame(0x00, 0x2B, {0xAB}), 0.0);
    EXPECT_EQ(bare.poll(1.0), notificationFrame(0x02, 0x10, {}));
}

struct AckFaultCase {
    const char* name;
    AckFault fault;
    // How many requests the fault hits before the adapter answers normally again.
    int times;
    std::vector<Bytes> outs;  // answer to each of three identical requests
};

class AdapterAckFault : public ::testing::TestWithParam<AckFaultCase> {};

TEST_P(AdapterAckFault, AppliesToTheFirstTriesOnly) {
    const AckFaultCase& c = GetParam();
    SerialApiAdapter adapter(modem());
    // Goes in before the fault is set, so it is answered normally and starts the modem, whose
    // report the CAN case needs.
    adapter.receive(MODEM_REQUEST, 0.0);
    adapter.faults().ack = c.fault;
    adapter.faults().ackTimes = c.times;
    for (size_t i = 0; i < c.outs.size(); ++i) {
        SCOPED_TRACE(i);
        // One reset is sent per listed answer, so the list also sets the number of requests: three
        // for nak_thrice, one for no_fault.
        EXPECT_EQ(adapter.receive(SOFT_RESET, 0.1 * (i + 1)), c.outs[i]);
    }
    // Requests answered with a fault are recorded too; the extra one is the packet request.
    EXPECT_EQ(adapter.requests().size(), c.outs.size() + 1);
}

const Bytes GOOD = concat({{ACK}, RESET_DONE});
// Channel 0x00 and RSSI 0xC4 are what an adapter built without options reports.
const Bytes REPORT = notificationFrame(0x00, 0xC4, PACKET);

INSTANTIATE_TEST_SUITE_P(
    Faults, AdapterAckFault,
    ::testing::Values(AckFaultCase{"nak_once", AckFault::Nak, 1, {{NAK}, GOOD}},
                      AckFaultCase{"nak_thrice", AckFault::Nak, 3, {{NAK}, {NAK}, {NAK}}},
                      AckFaultCase{"can_once", AckFault::Can, 1, {concat({{CAN}, REPORT}), GOOD}},
                      AckFaultCase{"stray_once", AckFault::StrayByte, 1, {{0x42}, GOOD}},
                      AckFaultCase{"no_fault", AckFault::None, 1, {GOOD}}),
    [](const auto& info) { return info.param.name; });

struct FrameFaultCase {
    const char* name;
    FrameFault fault;
    Bytes out;
};

class AdapterFrameFault : public ::testing::TestWithParam<FrameFaultCase> {};

TEST_P(AdapterFrameFault, SpoilsTheNextFrameOnly) {
    const FrameFaultCase& c = GetParam();
    SerialApiAdapter adapter(modem());
    adapter.faults().frame = c.fault;
    // The ACK goes out intact; the fault spoils only the answer frame behind it.
    EXPECT_EQ(adapter.receive(MODEM_REQUEST, 0.0), concat({{ACK}, c.out}));
    EXPECT_EQ(adapter.poll(0.5), REPORT) << "the fault has lapsed";
}

// The correct checksum is D0, and the bad one is its inverse, 2F. The truncated frame lacks its
// last two bytes while LEN still promises them. The LEN 1 frame has a matching checksum, so only
// its length is wrong.
INSTANTIATE_TEST_SUITE_P(
    Faults, AdapterFrameFault,
    ::testing::Values(FrameFaultCase{"bad_checksum",
                                     FrameFault::BadChecksum,
                                     {0x01, 0x04, 0x01, 0x2B, 0x01, 0x2F}},
                      FrameFaultCase{"truncated", FrameFault::Truncated, {0x01, 0x04, 0x01, 0x2B}},
                      FrameFaultCase{"len_one", FrameFault::LenOne, {0x01, 0x01, 0xFE}},
                      FrameFaultCase{"none", FrameFault::None, PACKET_SENT}),
    [](const auto& info) { return info.param.name; });

TEST(SerialApiAdapter, CountsTheHostsAnswers) {
    SerialApiAdapter adapter(modem());
    // The stray 0x55 counts as neither an ACK nor a NAK.
    adapter.receive(Bytes{ACK, ACK, NAK, 0x55}, 0.0);
    EXPECT_EQ(adapter.hostAcks(), 2);
    EXPECT_EQ(adapter.hostNaks(), 1);
}

}  // namespace
}  // namespace tav::test
