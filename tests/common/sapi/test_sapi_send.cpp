// What the link writes: request frames, standard and extended, callback
// sequence numbers, refusals, and the debug records of frames sent.
#include <gmock/gmock.h>

#include "sapi_test_support.h"

namespace tav::test {
namespace {

using ::testing::HasSubstr;

const Bytes MODEM_PAYLOAD{0xAB, 0xCD, 0x00, 0x00, 0x11, 0x0B, 0x0F, 0x0E, 0x11, 0x22, 0x33,
                          0x44, 0x55, 0x0F, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

struct FrameCase {
    const char* name;
    uint8_t cmd;
    Bytes params;
    bool callback;
    bool ext;
    Bytes expected;
};

class SendData : public SapiLink, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SendData, WritesExactFrame) {
    const FrameCase& c = GetParam();
    link->enableExtAPI(c.ext);
    EXPECT_TRUE(link->sendData(c.cmd, c.params, c.callback));
    EXPECT_EQ(line->written, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SendData,
    ::testing::Values(
        // Soft reset, no parameters: LEN 3, checksum FF^03^00^08.
        FrameCase{"soft_reset", 0x08, {}, false, false, {0x01, 0x03, 0x00, 0x08, 0xF4}},
        // Extended mode changes nothing for a short request.
        FrameCase{"soft_reset_ext_on", 0x08, {}, false, true, {0x01, 0x03, 0x00, 0x08, 0xF4}},
        // The radio test's packet request: 22 parameters, LEN 25.
        FrameCase{"modem_request", 0x2B, MODEM_PAYLOAD, false, false,
                  concat({{0x01, 0x19, 0x00, 0x2B}, MODEM_PAYLOAD, {0x26}})},
        // The first callback byte of a new link is 1, counted in LEN.
        FrameCase{"first_callback", 0x07, {}, true, false, {0x01, 0x04, 0x00, 0x07, 0x01, 0xFD}},
        // 252 parameters with extended mode off: LEN 255, still standard.
        FrameCase{"longest_standard", 0x2B, filled(252), false, false,
                  concat({{0x01, 0xFF, 0x00, 0x2B}, filled(252), {0x2B}})},
        // 253 parameters with extended mode on: 00, LEN 01 00, CRC high first.
        FrameCase{"shortest_extended", 0x2B, filled(253), false, true,
                  concat({{0x01, 0x00, 0x01, 0x00, 0x00, 0x2B}, filled(253), {0xB4, 0x63}})}),
    [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, LongestStandardChecksumCoversEveryByte) {
    link->sendData(0x2B, filled(252));
    uint8_t sum = 0xFF;
    for (size_t i = 1; i + 1 < line->written.size(); ++i)
        sum ^= line->written[i];
    EXPECT_EQ(line->written.back(), sum);
}

TEST_F(SapiLink, ExtendedCallbackCountsInLengthAndCrc) {
    link->enableExtAPI();
    // 252 parameters plus the callback byte: LEN 256, extended.
    link->sendData(0x2B, filled(252), true);
    const Bytes& w = line->written;
    ASSERT_EQ(w.size(), 1u + 1 + 2 + 256 + 1);  // a sent extended frame carries LEN + 1 after LEN
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), (Bytes{0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(w[w.size() - 3], 0x01);  // the callback byte before the CRC
    Bytes covered{0x00};
    covered.insert(covered.end(), w.begin() + 4, w.end() - 2);
    const uint16_t crc = calcSigmaCRC16(0x1D0F, covered, 0, covered.size());
    EXPECT_EQ(w[w.size() - 2], crc >> 8);
    EXPECT_EQ(w[w.size() - 1], crc & 0xFF);
}

TEST_F(SapiLink, SequenceNumberStepsEveryFrameAndWrapsAfter255) {
    // Frames without a callback byte still use up a number.
    link->sendData(0x08, {});
    line->written.clear();
    link->sendData(0x07, {}, true);
    EXPECT_EQ(line->written, (Bytes{0x01, 0x04, 0x00, 0x07, 0x02, 0xFE}));
    for (int frame = 3; frame <= 254; ++frame) {
        link->sendData(0x08, {});
    }
    ASSERT_EQ(link->seqNo(), 255);
    line->written.clear();
    link->sendData(0x07, {}, true);
    link->sendData(0x07, {}, true);
    EXPECT_EQ(line->written, (Bytes{0x01, 0x04, 0x00, 0x07, 0xFF, 0x03,  //
                                    0x01, 0x04, 0x00, 0x07, 0x00, 0xFC}));
}

struct RefusalCase {
    const char* name;
    size_t params;
    bool callback;
    bool ext;
};

class Refusal : public SapiLink, public ::testing::WithParamInterface<RefusalCase> {};

// A request no frame can carry never reaches the line: nothing written, no
// input drained, no number used, and RECV_WRONGDATA (4) tells it apart from
// a link failure.
TEST_P(Refusal, WritesAndReadsNothing) {
    const RefusalCase& c = GetParam();
    link->enableExtAPI(c.ext);
    line->queue({0x55, 0x66});
    const Bytes params = filled(c.params);
    EXPECT_EQ(link->sendCommandUnSz(0x2B, params, c.callback, true), (SapiResult{4}));
    EXPECT_FALSE(link->sendData(0x2B, params, c.callback));
    EXPECT_TRUE(line->written.empty());
    EXPECT_EQ(line->operations, startOps);
    EXPECT_EQ(line->input.size(), 1u);
    EXPECT_EQ(link->seqNo(), 1);
}

INSTANTIATE_TEST_SUITE_P(Requests, Refusal,
                         ::testing::Values(RefusalCase{"std_253", 253, false, false},
                                           RefusalCase{"std_252_callback", 252, true, false},
                                           RefusalCase{"ext_65533", 65533, false, true},
                                           RefusalCase{"ext_65532_callback", 65532, true, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, LongestExtendedRequestGoesOut) {
    link->enableExtAPI();
    EXPECT_TRUE(link->sendData(0x2B, filled(65532)));
    ASSERT_GT(line->written.size(), 4u);
    EXPECT_EQ(Bytes(line->written.begin(), line->written.begin() + 4),
              (Bytes{0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(line->written.size(), 4u + 0xFFFF + 1);
}

TEST_F(SapiLink, DebugRecordsLabelFramesByDirectionAndForm) {
    LogCapture log;
    link->sendData(0x08, {});
    link->enableExtAPI();
    link->sendData(0x2B, filled(253));
    line->queue(standardFrame(0x01, 0x08, {}));
    link->recvIncomingRequest();
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("DEBUG >>  01 03 00 08 F4\n"));
    // 259 bytes: the hex text starts on a new line after the label.
    EXPECT_THAT(text, HasSubstr("DEBUG >> (E):\n 01 00 01 00 00 2B 00 01"));
    EXPECT_THAT(text, HasSubstr("DEBUG <<  01 03 01 08 F5\n"));
    EXPECT_THAT(text, HasSubstr("DEBUG >> ACK\n"));
}

TEST_F(SapiLink, NoDebugRecordsAtDefaultLevel) {
    std::ostringstream sink;
    log::setStreamForTesting(&sink);
    link->sendData(0x08, {});
    line->queue({0x01, 0x03, 0x01, 0x08, 0x00});
    link->recvIncomingRequest();
    log::setStreamForTesting(nullptr);
    EXPECT_EQ(sink.str(), "");
}

TEST_F(SapiLink, QuantumIsCappedWhileExtendedFramingIsOff) {
    EXPECT_EQ(link->_getQuantumSize(), 240u);
    link->setDataQuantum(1024);
    EXPECT_EQ(link->_getQuantumSize(), 240u);
    link->enableExtAPI();
    EXPECT_EQ(link->_getQuantumSize(), 1024u);
    link->setDataQuantum(100);
    link->enableExtAPI(false);
    EXPECT_EQ(link->_getQuantumSize(), 100u);
}

TEST(SapiConstruction, NamedPortKeepsNameAndRate) {
    const std::pair<int, int> rates[] = {{230400, 230400}, {-1, 115200}, {9600, 9600}};
    for (const auto& [given, expected] : rates) {
        SerialAPICommand link("/dev/ttyNONEXISTENT_SAPI", given);
        EXPECT_EQ(link.portName(), "/dev/ttyNONEXISTENT_SAPI");
        EXPECT_EQ(link.baudRate(), expected);
        EXPECT_EQ(link.port().baudrate(), expected);
        EXPECT_FALSE(link.port().isOpened());
        EXPECT_FALSE(link.port().raiseException());
        EXPECT_EQ(link.getRcvSofTimeout(), 3.5);
    }
    SerialAPICommand defaults("/dev/ttyNONEXISTENT_SAPI");
    EXPECT_EQ(defaults.baudRate(), 230400);
}

TEST_F(SapiLink, PortExceptionPolicyReachesThePort) {
    link->setPortExcPolicy(true);
    EXPECT_TRUE(link->port().raiseException());
    link->port().Close(true);
    EXPECT_THROW(link->sendData(0x08, {}), TAVSerialPortException);
    link->setPortExcPolicy(false);
    EXPECT_FALSE(link->port().raiseException());
    EXPECT_EQ(link->sendCommandUnSz(0x08, {}), (SapiResult{1}));
}

}  // namespace
}  // namespace tav::test
