/*
 * Checks the vendor command exchange byte for byte against a scripted line: what each command
 * writes, how an answer is judged, which late answers are dropped and how long a silent adapter is
 * waited for. A case queues its answer bytes on line, makes a call on ble, then looks at
 * line->written or at the result. Queueing comes before the call that reads the bytes, and a call
 * with nothing queued meets silence. Waiting times are read from the fixture's clock. The cases
 * for late answers also capture the log, because a dropped answer shows only there.
 */
#include "ble.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hci_fixture.h"
#include "log/logging.h"

namespace tav {
namespace {

using test::BleFixture;
using test::probeText;
using test::vendorAnswer;

// Skips the four header bytes: packet type, opcode low, opcode high and parameter length. The
// packet must hold at least four bytes, or the iterator range is invalid; callers assert that
// first.
Bytes parametersOf(const Bytes& packet) {
    return Bytes(packet.begin() + 4, packet.end());
}

using VendorCommandTest = BleFixture;

// A CRC over no bytes stays at its start value 0x1D0F, which goes out low byte first as 0F 1D. The
// length byte is 2 because it counts the CRC.
TEST_F(VendorCommandTest, CommandsWithoutParametersCarryTheStartValueAsCrc) {
    struct Case {
        std::function<void(BleClass&)> call;
        Bytes expected;
    };
    const Case cases[] = {
        {[](BleClass& b) { b.test(); }, {0x01, 0x00, 0xFF, 0x02, 0x0F, 0x1D}},
        {[](BleClass& b) { b.getBoardInfo(); }, {0x01, 0x01, 0xFF, 0x02, 0x0F, 0x1D}},
        {[](BleClass& b) { b.softReset(); }, {0x01, 0x03, 0xFF, 0x02, 0x0F, 0x1D}},
    };
    for (const Case& c : cases) {
        // Without this, the comparison would also see whatever the previous case wrote.
        line->written.clear();
        c.call(ble);
        EXPECT_EQ(line->written, c.expected);
    }
}

TEST_F(VendorCommandTest, ParameterFramingOfEachCommand) {
    struct Case {
        const char* what;
        std::function<void(BleClass&)> call;
        Bytes parameters;  // CRC low, CRC high, then the command's own bytes
    };
    // Numbers go out low byte first: 115200 is 0x0001C200 and is sent as 00 C2 01 00. The last
    // radiotest value is the exception: 1000 is 0x000003E8 and is sent high byte first, as 00 00
    // 03 E8.
    const Case cases[] = {
        {"uart 115200", [](BleClass& b) { b.uart(115200); }, {0xB6, 0x75, 0x00, 0xC2, 0x01, 0x00}},
        {"uart 921600", [](BleClass& b) { b.uart(921600); }, {0x7C, 0x6E, 0x00, 0x10, 0x0E, 0x00}},
        {"update 0x78000",
         [](BleClass& b) { b.update(0x78000); },
         {0xDD, 0xAC, 0x00, 0x80, 0x07, 0x00}},
        {"radiotest defaults",
         [](BleClass& b) { b.radiotest(4, 249, 11, 180, 1000); },
         {0xEF, 0xA7, 0x04, 0xF9, 0x0B, 0xB4, 0x00, 0x00, 0x03, 0xE8}},
        {"flash write",
         [](BleClass& b) {
             // The address takes four bytes, 00 80 07 00 for 0x78000, and the data follows
             // directly with no length field of its own.
             b.writeNVM(0x78000, Bytes{1, 2, 3, 4});
         },
         {0x82, 0x8F, 0x00, 0x80, 0x07, 0x00, 0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        line->written.clear();
        c.call(ble);
        // Has to stop the test on failure, since the next two checks index byte 3 and skip four
        // bytes.
        ASSERT_GE(line->written.size(), 4U) << c.what;
        // The length covers the CRC as well as the command's own bytes: 6 for uart, which is 2 +
        // 4.
        EXPECT_EQ(line->written[3], c.parameters.size()) << c.what;
        EXPECT_EQ(parametersOf(line->written), c.parameters) << c.what;
    }
}

// Only the opcode is checked here, so the argument 1 is just a filler.
TEST_F(VendorCommandTest, TriggersUseTheirOwnOpcodes) {
    const std::pair<std::function<void(BleClass&)>, uint16_t> cases[] = {
        {[](BleClass& b) { b.se(1); }, BleClass::OPCODE_VENDOR_UPDATE_SE},
        {[](BleClass& b) { b.bootloader(1); }, BleClass::OPCODE_VENDOR_UPDATE_BOOTLOADER},
        {[](BleClass& b) { b.update(1); }, BleClass::OPCODE_VENDOR_UPDATE},
    };
    for (const auto& [call, opcode] : cases) {
        line->written.clear();
        answerNext(vendorAnswer(opcode, {}));
        call(ble);
        // The shift binds tighter than the OR, so the low byte comes first in the packet: 02 FF
        // reads as 0xFF02.
        EXPECT_EQ(line->written[1] | line->written[2] << 8, opcode);
    }
}

// One exchange: the opcode given to _send, the complete event that comes back and the status it
// must lead to. An empty answer stands for a silent adapter.
struct AnswerCase {
    const char* what;
    uint16_t sent;
    Bytes answer;
    BleStatus expected;
};

// Uses WithParamInterface rather than TestWithParam because the fixture already is a gtest Test,
// and TestWithParam would bring in a second Test base.
class AnswerValidationTest : public BleFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerValidationTest, ChecksInOrder) {
    line->queue(GetParam().answer);
    const VendorAnswer answer = ble._send(GetParam().sent, {});
    EXPECT_EQ(answer.status, GetParam().expected) << bleStatusName(answer.status);
}

// A Command Complete reads 04 0E, length, packet count, opcode low byte first, status; a vendor
// answer adds the CRC and a two-byte vendor status, both low byte first. In "valid" the length 08
// counts the eight bytes from the packet count to the end. "error status" ends after its status
// byte and still expects STATUS_LAST_STATUS, not STATUS_INVALID_CRC, so the status has to be
// judged before the CRC.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerValidationTest,
    ::testing::Values(
        // uart answer: CRC 0x84C0 over vendor status 0, no data.
        AnswerCase{"valid",
                   0xFF06,
                   {0x04, 0x0E, 0x08, 0x01, 0x06, 0xFF, 0x00, 0xC0, 0x84, 0x00, 0x00},
                   BleStatus::STATUS_SUCCESS},
        // Vendor status 1 with its correct CRC.
        AnswerCase{"vendor status",
                   0xFF06,
                   {0x04, 0x0E, 0x08, 0x01, 0x06, 0xFF, 0x00, 0xF1, 0xB7, 0x01, 0x00},
                   BleStatus::STATUS_LAST_STATUS_VENDOR},
        AnswerCase{"crc swapped",
                   0xFF06,
                   {0x04, 0x0E, 0x08, 0x01, 0x06, 0xFF, 0x00, 0x84, 0xC0, 0x00, 0x00},
                   BleStatus::STATUS_INVALID_CRC},
        AnswerCase{"no crc bytes",
                   0xFF06,
                   {0x04, 0x0E, 0x05, 0x01, 0x06, 0xFF, 0x00, 0xC0},
                   BleStatus::STATUS_INVALID_CRC},
        AnswerCase{"command status",
                   0xFF00,
                   {0x04, 0x0F, 0x04, 0x01, 0x01, 0x00, 0xFF},
                   BleStatus::STATUS_UNKNOWN_EVENT},
        AnswerCase{"two packets",
                   0xFF00,
                   {0x04, 0x0E, 0x04, 0x02, 0x00, 0xFF, 0x00},
                   BleStatus::STATUS_INVALID_NUM},
        // Another command's answer is a late one: dropped, and nothing follows.
        AnswerCase{"other opcode",
                   0xFF00,
                   {0x04, 0x0E, 0x08, 0x01, 0x01, 0xFF, 0x00, 0xC0, 0x84, 0x00, 0x00},
                   BleStatus::STATUS_TIMEOUT},
        AnswerCase{"error status",
                   0xFF00,
                   {0x04, 0x0E, 0x04, 0x01, 0x00, 0xFF, 0x01},
                   BleStatus::STATUS_LAST_STATUS},
        AnswerCase{"soft reset as HCI reset",
                   0xFF03,
                   {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00},
                   BleStatus::STATUS_SUCCESS},
        AnswerCase{"soft reset with its own opcode",
                   0xFF03,
                   {0x04, 0x0E, 0x04, 0x01, 0x03, 0xFF, 0x00},
                   BleStatus::STATUS_NO_CMP_KEY},
        AnswerCase{"silence", 0xFF00, {}, BleStatus::STATUS_TIMEOUT}));

// Late answers of earlier exchanges (the last command of an interrupted run)
// still arriving when the next command goes out.
class StaleAnswerTest : public BleFixture {
  protected:
    void SetUp() override {
        BleFixture::SetUp();
        log::setStreamForTesting(&logged);
        log::Settings settings;
        // The dropped answers are logged at DEBUG, so a higher level would leave droppedLines()
        // empty.
        settings.level = log::DEBUG;
        // Only level and message, with no time or other changing part, so that the cases can
        // compare whole lines.
        settings.format = "%(levelname)s %(message)s";
        ASSERT_FALSE(log::configure(settings).has_value());
    }
    // The log settings are global and outlive the test, while logged is destroyed with the
    // fixture. Resetting the stream keeps later log output from going to a dead object.
    void TearDown() override {
        log::setStreamForTesting(nullptr);
        ASSERT_FALSE(log::configure(log::Settings{}).has_value());
    }
    // Picks the log lines that contain "stale", in the order written, so other DEBUG output does
    // not disturb the comparison. getline strips each newline and it is put back here; with no
    // match the result is the empty string that some cases expect.
    std::string droppedLines() const {
        std::string lines;
        std::istringstream in(logged.str());
        for (std::string entry; std::getline(in, entry);) {
            if (entry.find("stale") != std::string::npos)
                lines += entry + "\n";
        }
        return lines;
    }

    std::ostringstream logged;
};

// Command Complete for the HCI Reset (0x0C03), status 0: the soft reset's answer.
const Bytes kResetAnswer{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
// Command Complete for a flash write (0xFF02): vendor status 0, CRC 0x84C0.
const Bytes kFlashAnswer{0x04, 0x0E, 0x08, 0x01, 0x02, 0xFF, 0x00, 0xC0, 0x84, 0x00, 0x00};

struct StaleCase {
    const char* what;
    uint16_t sent;
    // Each element is queued as a piece of its own and need not be a whole event. In a case that
    // expects success, the last element must be the command's complete answer, because the test
    // compares answer.raw with it.
    std::vector<Bytes> input;
    BleStatus expected;
    const char* dropped;  // the DEBUG lines, in order
};

class StaleAnswerCases : public StaleAnswerTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleAnswerCases, AreDroppedAndTheReadingGoesOn) {
    const StaleCase& c = GetParam();
    for (const Bytes& piece : c.input)
        line->queue(piece);
    const VendorAnswer answer = ble._send(c.sent, {});
    EXPECT_EQ(answer.status, c.expected) << bleStatusName(answer.status);
    // Checked for every status, so a case with an empty text also proves that nothing was dropped.
    EXPECT_EQ(droppedLines(), c.dropped);
    if (c.expected == BleStatus::STATUS_SUCCESS) {
        // The answer taken is the last event, the command's own.
        EXPECT_EQ(answer.raw, c.input.back());
    }
}

// An event counts as late when it is a Command Complete for one packet with an opcode that does
// not answer the command sent. For the soft reset the awaited opcode is 0x0C03, so a probe answer
// is dropped there. The split case delivers the eleven bytes of the flash answer as 4 + 7, and it
// must still be recognised as one event.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleAnswerCases,
    ::testing::Values(
        StaleCase{"flash answer before the probe answer",
                  BleClass::OPCODE_VENDOR_PROBE,
                  {kFlashAnswer, vendorAnswer(BleClass::OPCODE_VENDOR_PROBE, probeText())},
                  BleStatus::STATUS_SUCCESS,
                  "DEBUG dropped a stale answer for opcode 0xFF02\n"},
        StaleCase{"two late answers one split across reads",
                  BleClass::OPCODE_VENDOR_BOARD_INFO,
                  {kResetAnswer,
                   {0x04, 0x0E, 0x08, 0x01},
                   {0x02, 0xFF, 0x00, 0xC0, 0x84, 0x00, 0x00},
                   vendorAnswer(BleClass::OPCODE_VENDOR_BOARD_INFO, {0x01, 0x02, 0x03})},
                  BleStatus::STATUS_SUCCESS,
                  "DEBUG dropped a stale answer for opcode 0x0C03\n"
                  "DEBUG dropped a stale answer for opcode 0xFF02\n"},
        // The soft reset is answered as the HCI Reset; a probe's answer is late.
        StaleCase{"probe answer before the reset answer",
                  BleClass::OPCODE_VENDOR_SOFT_RESET,
                  {vendorAnswer(BleClass::OPCODE_VENDOR_PROBE, probeText()), kResetAnswer},
                  BleStatus::STATUS_SUCCESS,
                  "DEBUG dropped a stale answer for opcode 0xFF00\n"},
        StaleCase{"late answer then silence",
                  BleClass::OPCODE_VENDOR_PROBE,
                  {kFlashAnswer},
                  BleStatus::STATUS_TIMEOUT,
                  "DEBUG dropped a stale answer for opcode 0xFF02\n"},
        // What follows a dropped answer is judged as ever.
        StaleCase{"late answer then a Command Status",
                  BleClass::OPCODE_VENDOR_PROBE,
                  {kFlashAnswer, {0x04, 0x0F, 0x04, 0x01, 0x01, 0x00, 0xFF}},
                  BleStatus::STATUS_UNKNOWN_EVENT,
                  "DEBUG dropped a stale answer for opcode 0xFF02\n"},
        StaleCase{
            "late answer then a bad CRC",
            BleClass::OPCODE_VENDOR_UART,
            {kFlashAnswer, {0x04, 0x0E, 0x08, 0x01, 0x06, 0xFF, 0x00, 0x84, 0xC0, 0x00, 0x00}},
            BleStatus::STATUS_INVALID_CRC,
            "DEBUG dropped a stale answer for opcode 0xFF02\n"},
        // Events that are not one-packet Command Completes are never dropped.
        StaleCase{"Command Status for another opcode",
                  BleClass::OPCODE_VENDOR_PROBE,
                  {{0x04, 0x0F, 0x04, 0x00, 0x01, 0x02, 0xFF}},
                  BleStatus::STATUS_UNKNOWN_EVENT,
                  ""},
        StaleCase{"two packets allowed for another opcode",
                  BleClass::OPCODE_VENDOR_PROBE,
                  {{0x04, 0x0E, 0x04, 0x02, 0x02, 0xFF, 0x00}},
                  BleStatus::STATUS_INVALID_NUM,
                  ""},
        // The sent opcode where the HCI Reset's was due answers this command.
        StaleCase{"soft reset answered with its own opcode",
                  BleClass::OPCODE_VENDOR_SOFT_RESET,
                  {{0x04, 0x0E, 0x04, 0x01, 0x03, 0xFF, 0x00}},
                  BleStatus::STATUS_NO_CMP_KEY,
                  ""}),
    test::NameFromWhat());

// Reading a late answer uses up the command's own answer time: the wait does
// not start again after it. Every read here takes 0.07 virtual seconds; the
// reset answer alone takes 6 reads, the late flash answer 10 more.
TEST_F(StaleAnswerTest, DroppedAnswersCountAgainstTheAnswerTimeout) {
    line->readDelay = 0.07;
    line->queue(kResetAnswer);
    // The control run: 6 reads of 0.07 s make 0.42 s, so the slow reads alone do not cause a
    // timeout.
    EXPECT_EQ(ble._send(BleClass::OPCODE_VENDOR_SOFT_RESET, {}).status, BleStatus::STATUS_SUCCESS);

    // Now 16 reads make 1.12 s in total. If the wait began afresh after the dropped answer, the
    // two parts would take 0.70 s and 0.42 s and the command would succeed, so a changed readDelay
    // or answer needs these sums worked out again.
    line->queue(kFlashAnswer);
    line->queue(kResetAnswer);
    EXPECT_EQ(ble._send(BleClass::OPCODE_VENDOR_SOFT_RESET, {}).status, BleStatus::STATUS_TIMEOUT);
}

TEST_F(VendorCommandTest, AnswerKeepsTheFieldsItGotTo) {
    // Opcode 0xFF00 with status 1 and nothing after it: judging stops at the status, before any
    // vendor fields are read.
    line->queue({0x04, 0x0E, 0x04, 0x01, 0x00, 0xFF, 0x01});
    const VendorAnswer failed = ble._send(BleClass::OPCODE_VENDOR_PROBE, {});
    EXPECT_EQ(failed.opcode_status, 1);
    EXPECT_TRUE(failed.raw.has_value());
    // Tests presence, not value: a vendor status of 0 that had been filled in would fail here too.
    EXPECT_FALSE(failed.vendor_status || failed.payload);

    line->queue(vendorAnswer(BleClass::OPCODE_VENDOR_PROBE, {0xAA, 0xBB}));
    const VendorAnswer ok = ble._send(BleClass::OPCODE_VENDOR_PROBE, {});
    EXPECT_EQ(ok.vendor_status, 0);
    // The payload is the data alone, without the CRC and vendor status in front of it.
    EXPECT_EQ(ok.payload, (Bytes{0xAA, 0xBB}));
}

TEST_F(VendorCommandTest, ProbeComparesTheIdentityText) {
    struct Case {
        const char* what;
        Bytes data;
        bool expected;
    };
    Bytes with_high_byte = probeText();
    // Placed inside the text, not at its end, so the probe has to drop the byte and join both
    // halves to get a match.
    with_high_byte.insert(with_high_byte.begin() + 10, 0x80);
    Bytes with_extra_char = probeText();
    with_extra_char.insert(with_extra_char.begin() + 10, 'A');
    Bytes lower_case = probeText();
    for (auto& c : lower_case)
        c = static_cast<uint8_t>(std::tolower(c));
    const Case cases[] = {
        {"exact", probeText(), true},
        {"byte above 0x7F dropped", with_high_byte, true},
        {"extra printable character", with_extra_char, false},
        {"lower case", lower_case, false},
        {"empty", {}, false},
    };
    // Each round queues exactly one answer and test() uses it up, so no case leaves bytes for the
    // next.
    for (const Case& c : cases) {
        line->queue(vendorAnswer(BleClass::OPCODE_VENDOR_PROBE, c.data));
        EXPECT_EQ(ble.test(), c.expected) << c.what;
    }
    // The text is exact here, so only the third argument, 1, can turn the result to false.
    line->queue(vendorAnswer(BleClass::OPCODE_VENDOR_PROBE, probeText(), 1));
    EXPECT_FALSE(ble.test());
}

TEST_F(VendorCommandTest, SoftResetWaitsLongerAndRestoresTheTimeout) {
    const double start = clock.now();
    EXPECT_FALSE(ble.softReset());  // silent adapter
    // The bounds are on the fixture's clock: a silent soft reset has to wait at least 3 s but end
    // before 4.5 s.
    EXPECT_GE(clock.now() - start, 3.0);
    EXPECT_LT(clock.now() - start, 4.5);
    // The ordinary timeout has to be back even though the reset failed.
    EXPECT_DOUBLE_EQ(ble.transport().getTimeout(), 1.0);

    // Proves the same by behaviour: a silent probe ends in under 2.5 s, which it could not do with
    // the reset's wait of 3 s or more still in force.
    const double probe_start = clock.now();
    EXPECT_FALSE(ble.test());
    EXPECT_LT(clock.now() - probe_start, 2.5);
}

TEST_F(VendorCommandTest, LinkFailureMidExchangeIsAFailedExchange) {
    line->failAtOperation = line->operations + 1;  // the write passes, the read fails
    EXPECT_FALSE(ble.test());
    // A failed exchange is reported as false and does not close the connection; that is left to
    // disconnect().
    EXPECT_TRUE(ble.isConnected());
}

TEST(BleConnect, ConnectsOnceAndLogsFailures) {
    auto line = std::make_shared<test::ScriptedLine>();
    int created = 0;
    BleClass ble(test::scriptedFactory(line, &created));
    ASSERT_TRUE(ble.connect("a"));
    // Returns true although nothing is opened; created staying at 1 shows that the factory was not
    // called again.
    ASSERT_TRUE(ble.connect("b", 9600));  // already connected: arguments ignored
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(ble.disconnect());
    EXPECT_FALSE(ble.isConnected());

    auto refusing = std::make_shared<test::ScriptedLine>();
    // Makes opening the line fail, so connect() must return false and leave the object
    // unconnected.
    refusing->openResult = false;
    BleClass other(test::scriptedFactory(refusing));
    EXPECT_FALSE(other.connect("a"));
    EXPECT_FALSE(other.isConnected());
}

}  // namespace
}  // namespace tav
