// The link against the simulated adapter: the radio test's modem exchange
// (packet request, reports, closing reset) under each fault switch.
#include <gtest/gtest.h>

#include "sapi_test_support.h"
#include "serial_api_adapter.h"

namespace tav::test {
namespace {

using sim::AckFault;
using sim::FrameFault;

const Bytes MODEM_PAYLOAD{0xAB, 0xCD, 0x00, 0x00, 0x11, 0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33,
                          0x44, 0x55, 0x0F, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// The adapter hears every write at the clock's time; its time-driven output
// is put on the line by pump() before each receive.
class LinkWithAdapter : public SapiLink {
  protected:
    void SetUp() override {
        SapiLink::SetUp();
        line->onWrite = [this](ByteView bytes, ScriptedLine& l) {
            const Bytes out = adapter.receive(bytes, clock.now());
            if (!out.empty())
                l.queue(out);
        };
    }
    void pump() {
        const Bytes out = adapter.poll(clock.now());
        if (!out.empty())
            line->queue(out);
    }

    sim::SerialApiAdapter adapter{sim::RadioTestParams{5, 249, 11, 180, 1000},
                                  sim::SerialApiAdapterOptions{1.0, {}, 0x00, 0x05, 0xC4, 0.15}};
};

TEST_F(LinkWithAdapter, ModemExchangeEndToEnd) {
    EXPECT_EQ(link->sendCommandUnSz(0x2B, MODEM_PAYLOAD), (SapiResult{0, 4, 1, 0x2B, 1}));
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0);
        pump();
        const SapiResult report = link->recvIncomingRequest();
        ASSERT_GE(report.size(), 7u);
        EXPECT_EQ(report[3], 0x2A);
        EXPECT_EQ(report[5], 0x05);
        EXPECT_EQ(report[6], 0xC4);
        EXPECT_EQ(SapiResult(report.begin() + 7, report.end()),
                  SapiResult(MODEM_PAYLOAD.begin() + 5, MODEM_PAYLOAD.end()));
    }
    EXPECT_EQ(adapter.hostAcks(), 4);  // the response and three reports
    EXPECT_EQ(link->sendCommandUnSz(0x08, {}), (SapiResult{0, 3, 1, 8}));
    EXPECT_TRUE(adapter.resetRequested());
    EXPECT_EQ(adapter.requests().back().cmd, 0x08);
    clock.advance(5.0);
    pump();
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{5}));
}

struct FaultCase {
    const char* name;
    AckFault ack;
    int ackTimes;
    FrameFault frame;
    SapiResult expected;
    size_t requestsSeen;
    int hostNaks;
};

class LinkFault : public LinkWithAdapter, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkFault, PacketRequestUnderFault) {
    const FaultCase& c = GetParam();
    adapter.faults().ack = c.ack;
    adapter.faults().ackTimes = c.ackTimes;
    adapter.faults().frame = c.frame;
    EXPECT_EQ(link->sendCommandUnSz(0x2B, MODEM_PAYLOAD), c.expected);
    EXPECT_EQ(adapter.requests().size(), c.requestsSeen);
    EXPECT_EQ(adapter.hostNaks(), c.hostNaks);
    EXPECT_LT(elapsed(), 3.5 + 1.1 + 1.0 + 1.0);
}

const SapiResult SENT{0, 4, 1, 0x2B, 1};

INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFault,
    ::testing::Values(
        FaultCase{"none", AckFault::None, 0, FrameFault::None, SENT, 1, 0},
        FaultCase{"nak_first_try", AckFault::Nak, 1, FrameFault::None, SENT, 2, 0},
        FaultCase{"nak_every_try", AckFault::Nak, 3, FrameFault::None, {1}, 3, 0},
        // The adapter's own frame after CAN is the first frame it sends, so
        // the frame fault would land on it; none here.
        FaultCase{"can_first_try", AckFault::Can, 1, FrameFault::None, SENT, 2, 0},
        FaultCase{"stray_byte", AckFault::StrayByte, 1, FrameFault::None, {1}, 1, 0},
        FaultCase{"bad_checksum", AckFault::None, 0, FrameFault::BadChecksum, {3}, 1, 1},
        FaultCase{"truncated", AckFault::None, 0, FrameFault::Truncated, {2}, 1, 1},
        FaultCase{"len_one", AckFault::None, 0, FrameFault::LenOne, {0, 1}, 1, 0},
        // CAN, then a spoiled frame: the link rejects it and resends.
        FaultCase{"can_then_bad_frame", AckFault::Can, 1, FrameFault::BadChecksum, SENT, 2, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkWithAdapter, ShortReportEndsAsTheCallerChecks) {
    link->sendCommandUnSz(0x2B, MODEM_PAYLOAD);
    adapter.faults().frame = FrameFault::LenOne;
    clock.advance(1.0);
    pump();
    // Two elements only: a caller reading positions 3 to 6 must check first.
    EXPECT_EQ(link->recvIncomingRequest(), (SapiResult{0, 1}));
}

}  // namespace
}  // namespace tav::test
