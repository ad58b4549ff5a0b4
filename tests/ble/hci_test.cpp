/*
 * Drives an HciProtocolInterface over a scripted serial line, with a virtual clock in place of
 * real time. Bytes queued on the line are what the interface reads, and line->written collects
 * what it sends, so packets are compared byte for byte. The fixture connects first; a test then
 * queues input and asks for one response, whose status tells whether an event was read. Broken
 * input, late input and a failing port are covered as well, and the connect tests at the end build
 * their own interface because they need the connection to fail or to be repeated.
 */
#include "hci.h"

#include <gtest/gtest.h>

#include "aux/exceptions.h"
#include "case_name.h"
#include "hci_fixture.h"

namespace tav {
namespace {

using test::ScriptedLine;
using test::VirtualClock;

// The member order matters: hci is initialised from line and clock, so both must be declared
// before it.
class HciTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The line and the interface share one clock, so time spent in a scripted read counts
        // against the answer timeout.
        line->clock = &clock;
        // A fatal failure in SetUp keeps the test body from running on an unconnected interface.
        ASSERT_TRUE(hci.connect("ttyTEST"));
    }
    // Queues each piece separately, so an event can be split at chosen points, then reads one
    // response. Bytes beyond that event are left for a later call.
    HciResponse respondTo(std::initializer_list<Bytes> pieces) {
        for (const Bytes& piece : pieces)
            line->queue(piece);
        return hci.response();
    }

    VirtualClock clock;
    std::shared_ptr<ScriptedLine> line = std::make_shared<ScriptedLine>();
    HciProtocolInterface hci{test::scriptedFactory(line), clock};
};

TEST_F(HciTest, SendWritesOneCommandPacket) {
    ASSERT_TRUE(hci.send(0xFF06, Bytes{0x01, 0x02}));
    // Command indicator 01, opcode 0xFF06 low byte first, parameter count 02, then the two
    // parameters.
    EXPECT_EQ(line->written, (Bytes{0x01, 0x06, 0xFF, 0x02, 0x01, 0x02}));
}

// The count is a single byte, so 255 parameters are the limit. A refused command must write
// nothing, since a partial packet would put the adapter out of step. The largest packet has 1 + 2
// + 1 + 255 = 259 bytes.
TEST_F(HciTest, SendRefusesParametersThatDoNotFitTheLengthByte) {
    EXPECT_FALSE(hci.send(0xFF02, Bytes(256, 0)));
    EXPECT_TRUE(line->written.empty());
    EXPECT_TRUE(hci.send(0xFF02, Bytes(255, 0)));
    EXPECT_EQ(line->written.size(), 259U);
}

TEST_F(HciTest, DropsNoiseBeforeTheEventIndicator) {
    // Noise FF 00, then Command Complete for HCI Reset (0x0C03), status 0.
    const HciResponse r = respondTo({{0xFF, 0x00, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}});
    ASSERT_EQ(r.status, BleStatus::STATUS_SUCCESS);
    EXPECT_EQ(r.event, 0x0E);
    EXPECT_EQ(r.num, 1);
    ASSERT_TRUE(r.parametr);
    ASSERT_EQ(r.parametr->size(), 1U);
    EXPECT_EQ(r.parametr->at(0).opcode, 0x0C03);
    EXPECT_EQ(r.parametr->at(0).status, 0);
    EXPECT_TRUE(r.parametr->at(0).payload.empty());
    // Three header bytes plus the four announced by the length byte; the two noise bytes are not
    // part of raw.
    EXPECT_EQ(r.raw->size(), 7U);
}

TEST_F(HciTest, ReadsEventsArrivingInPieces) {
    // Length 05 covers the packet count, two opcode bytes, the status and one payload byte, 42.
    const HciResponse r = respondTo({{0x04}, {0x0E, 0x05}, {0x01, 0x00}, {0xFF, 0x00, 0x42}});
    ASSERT_EQ(r.status, BleStatus::STATUS_SUCCESS);
    EXPECT_EQ(r.parametr->at(0).opcode, 0xFF00);
    EXPECT_EQ(r.parametr->at(0).payload, (Bytes{0x42}));
}

TEST_F(HciTest, MoreThanOnePacketAllowedGivesNoParameters) {
    const HciResponse r = respondTo({{0x04, 0x0E, 0x04, 0x02, 0x00, 0xFF, 0x00}});
    ASSERT_EQ(r.status, BleStatus::STATUS_SUCCESS);
    EXPECT_EQ(r.num, 2);
    EXPECT_FALSE(r.parametr.has_value());
}

TEST_F(HciTest, CommandStatusEventIsReturnedAsTheAnswer) {
    // In a Command Status event the status comes first: here 01, an error, then count 01 and
    // opcode 0xFF00. The response is still STATUS_SUCCESS, because that status only says an event
    // was read, not that the command worked.
    const HciResponse r = respondTo({{0x04, 0x0F, 0x04, 0x01, 0x01, 0x00, 0xFF}});
    ASSERT_EQ(r.status, BleStatus::STATUS_SUCCESS);
    EXPECT_EQ(r.event, 0x0F);
}

TEST_F(HciTest, BytesAfterTheEventStayForTheNextReading) {
    const HciResponse first = respondTo(
        {{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x0E, 0x04, 0x01, 0x00, 0xFF, 0x00}});
    // Nothing is queued in between, so this event can only come from bytes kept by the first call.
    const HciResponse second = hci.response();
    EXPECT_EQ(first.parametr->at(0).opcode, 0x0C03);
    EXPECT_EQ(second.parametr->at(0).opcode, 0xFF00);
}

struct BrokenCase {
    const char* what;
    Bytes input;
    BleStatus expected;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base next to HciTest's.
class HciBrokenEventTest : public HciTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(HciBrokenEventTest, FailsWithTheDocumentedStatusAndNothingElse) {
    if (!GetParam().input.empty())
        line->queue(GetParam().input);
    const double start = clock.now();
    const HciResponse r = hci.response();
    EXPECT_EQ(r.status, GetParam().expected);
    // A failed reading must not hand out fields from a half-read event.
    EXPECT_FALSE(r.event || r.num || r.parametr || r.raw);
    // Silence costs the port's read timeout at most once past the deadline.
    EXPECT_LE(clock.now() - start, 2.0);
}

// An event cut before its length byte gives STATUS_WRONG_LEN, and so does a whole header
// announcing length 0. A header that announces 5 bytes but is followed by 1 gives
// STATUS_WRONG_LEN_PAYLOAD. Noise without a 04 never starts an event, so it ends as silence does.
INSTANTIATE_TEST_SUITE_P(
    Cases, HciBrokenEventTest,
    ::testing::Values(
        BrokenCase{"complete at three bytes", {0x04, 0x0E, 0x00}, BleStatus::STATUS_WRONG_LEN},
        BrokenCase{"header cut short", {0x04, 0x0E}, BleStatus::STATUS_WRONG_LEN},
        BrokenCase{
            "payload cut short", {0x04, 0x0E, 0x05, 0x01}, BleStatus::STATUS_WRONG_LEN_PAYLOAD},
        BrokenCase{"silence", {}, BleStatus::STATUS_TIMEOUT},
        BrokenCase{"only noise", {0xFF, 0x01, 0x02}, BleStatus::STATUS_TIMEOUT}),
    test::NameFromWhat());

TEST_F(HciTest, LastByteAfterTheDeadlineIsATimeout) {
    // Every read takes 0.3 s: the event is whole only after 1.5 s.
    line->readDelay = 0.3;
    line->queue({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    EXPECT_EQ(hci.response().status, BleStatus::STATUS_TIMEOUT);
    // The same 1.5 s of reading fits once the timeout is 5 s.
    hci.setTimeout(5.0);
    line->queue({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    EXPECT_EQ(hci.response().status, BleStatus::STATUS_SUCCESS);
}

// A caller's deadline holds as the answer timeout does: one already past
// ends the reading before any read, and the event stays for a later one.
TEST_F(HciTest, ReadingUntilAPassedDeadlineReadsNothing) {
    line->queue({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
    // A deadline equal to the current time already counts as passed.
    EXPECT_EQ(hci.responseUntil(clock.now()).status, BleStatus::STATUS_TIMEOUT);
    EXPECT_EQ(line->input.size(), 1U);
    EXPECT_EQ(hci.responseUntil(clock.now() + 0.5).status, BleStatus::STATUS_SUCCESS);
}

// Timeouts and bad lengths come back as a status, but an exception from the port goes through
// response() to the caller.
TEST_F(HciTest, PortFailurePropagates) {
    line->failAtOperation = line->operations;  // the next read
    EXPECT_THROW(hci.response(), TAVSerialPortException);
}

TEST(HciConnect, ReportsFailuresAsFalse) {
    auto line = std::make_shared<ScriptedLine>();
    line->openResult = false;
    HciProtocolInterface hci(test::scriptedFactory(line));
    EXPECT_FALSE(hci.connect("ttyTEST"));
    EXPECT_FALSE(HciProtocolInterface(test::scriptedFactory(line)).disconnect());

    // Unlike response(), connect() turns an exception, here one thrown by the port factory, into
    // false.
    HciProtocolInterface throwing([](const std::string&, int) -> std::unique_ptr<Port> {
        throw std::invalid_argument("invalid number in port name");
    });
    EXPECT_FALSE(throwing.connect("vidpid:x"));
}

// The second connect asks the factory for a new port even though the name is the same, so the new
// baud rate takes effect.
TEST(HciConnect, NewConnectReplacesThePort) {
    auto line = std::make_shared<ScriptedLine>();
    int created = 0;
    HciProtocolInterface hci(test::scriptedFactory(line, &created));
    ASSERT_TRUE(hci.connect("a", 9600));
    ASSERT_TRUE(hci.connect("a", 921600));
    EXPECT_EQ(created, 2);
    EXPECT_EQ(line->settings.baudrate, 921600);
    EXPECT_TRUE(hci.disconnect());
}

}  // namespace
}  // namespace tav
