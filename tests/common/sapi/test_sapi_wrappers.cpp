// The one-line board requests: each puts its function id and parameters,
// big-endian where multi-byte, into one standard request frame.
#include <gmock/gmock.h>

#include <functional>

#include "sapi_test_support.h"

namespace tav::test {
namespace {

constexpr uint8_t ACK = 0x06;

struct WrapperCase {
    const char* name;
    // Takes the link by reference, so each entry runs on the fixture's own link and its writes
    // land on the scripted line.
    std::function<SapiResult(SerialAPICommand&)> call;
    uint8_t cmd;
    Bytes params;
    // True when the call puts one more 0 in front of the received frame. Only setFrequency does so
    // in this table, and its expected result is {0, 0, 4, 1, 0xF2, 0}.
    bool retcode;
};

class Wrapper : public SapiLink, public ::testing::WithParamInterface<WrapperCase> {};

// The scripted answer repeats the request's function id with a single 0 parameter. The call
// returns a leading 0, then the frame without its start byte and checksum: LEN 4 (one parameter
// plus 3), type 1, function id, parameter.
TEST_P(Wrapper, SendsItsRequestAndReturnsTheAnswer) {
    const WrapperCase& c = GetParam();
    const Bytes answer = standardFrame(0x01, c.cmd, {0x00});
    replyToRequest({{ACK}, answer});
    SapiResult expected{0, 4, 1, c.cmd, 0};
    if (c.retcode)
        expected.insert(expected.begin(), 0);
    EXPECT_EQ(c.call(*link), expected);
    // The trailing ACK is the link's own, written after it has accepted the answer frame.
    EXPECT_EQ(line->written, concat({standardFrame(0x00, c.cmd, c.params), {ACK}}));
}

// Expected parameters are spelled out byte by byte to pin widths and cuts. Node 0x1FF goes out as
// 0xFF, 0x180 as 0x80, and frequency 0x101 as 0x01, since one byte carries them. The power value
// 1000 takes four bytes, 00 00 03 E8, and an NVM address takes three.
INSTANTIATE_TEST_SUITE_P(
    Requests, Wrapper,
    ::testing::Values(
        WrapperCase{"readNVM",
                    [](auto& l) { return l.readNVM(0x012345, 0x0100); },
                    0x2A,
                    {0x01, 0x23, 0x45, 0x01, 0x00},
                    false},
        WrapperCase{"writeNVM",
                    [](auto& l) {
                        const Bytes data{0xAA, 0xBB};
                        // The caller gives no length: the wrapper puts the data size, 00 02 here,
                        // between the address and the data.
                        return l.writeNVM(0x000010, data);
                    },
                    0x2B,
                    {0x00, 0x00, 0x10, 0x00, 0x02, 0xAA, 0xBB},
                    false},
        WrapperCase{"softReset", [](auto& l) { return l.softReset(); }, 0x08, {}, false},
        WrapperCase{"checkBootImage_default",
                    [](auto& l) { return l.checkBootImage(); },
                    0x08,
                    {0x04, 0x03, 0xA0, 0x00},
                    false},
        WrapperCase{"checkBootImage",
                    [](auto& l) { return l.checkBootImage(0x123456); },
                    0x08,
                    {0x04, 0x12, 0x34, 0x56},
                    false},
        WrapperCase{"eraseDevNVM", [](auto& l) { return l.eraseDevNVM(); }, 0x08, {0x05}, false},
        WrapperCase{"rescueInit", [](auto& l) { return l.rescueInit(); }, 0x08, {0x0A}, false},
        WrapperCase{"rescueLearnMode",
                    [](auto& l) { return l.rescueLearnMode(0x1FF, 2); },
                    0x08,
                    {0x07, 0xFF, 0x02},
                    false},
        WrapperCase{"rescueSetEventOutput",
                    [](auto& l) { return l.rescueSetEventOutput(1); },
                    0x08,
                    {0x09, 0x01},
                    false},
        WrapperCase{"rescueSendData",
                    [](auto& l) {
                        const Bytes data{0xDE, 0xAD};
                        return l.rescueSendData(1, 2, 0x25, 0x180, data);
                    },
                    0x08,
                    {0x08, 0x01, 0x02, 0x25, 0x80, 0xDE, 0xAD},
                    false},
        WrapperCase{"pushSketch",
                    [](auto& l) { return l.pushSketch(0x3A000, 0x1234, 0xBEEF); },
                    0x08,
                    {0x01, 0x03, 0xA0, 0x00, 0x12, 0x34, 0xBE, 0xEF},
                    false},
        WrapperCase{"railTest",
                    [](auto& l) { return l.railTest(5, 249, 11, 180, 1000); },
                    0xF8,
                    {0x0B, 0x05, 0xF9, 0x0B, 0xB4, 0x00, 0x00, 0x03, 0xE8},
                    false},
        WrapperCase{
            "setFrequency", [](auto& l) { return l.setFrequency(0x101); }, 0xF2, {0x01}, true},
        WrapperCase{
            "getControllerInfo", [](auto& l) { return l.getControllerInfo(); }, 0x07, {}, false},
        WrapperCase{"sendNIF",
                    [](auto& l) { return l.sendNIF(5, 0, 1); },
                    0x12,
                    {0x05, 0x00, 0x01},
                    false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SapiLink, PushSketchWaitsTenSecondsForItsAnswerOnly) {
    link->setRcvSofTimeout(2.0);
    // Only the ACK is scripted, so the request is accepted and the wait for the answer frame runs
    // out.
    replyToRequest({{ACK}});
    EXPECT_EQ(link->pushSketch(0, 0, 0), (SapiResult{5}));
    EXPECT_GE(elapsed(), 10.0);
    // The upper limit of 12.1 seconds leaves room for one ten-second wait and not for a second.
    EXPECT_LE(elapsed(), 10.0 + 1.1 + 1.0);
    // The longer wait is for this call alone; the caller's 2.0 has to be back even though the call
    // failed.
    EXPECT_EQ(link->getRcvSofTimeout(), 2.0);
}

struct FreezeCase {
    const char* name;
    std::vector<Bytes> answers;  // frame after the ACK, per send; empty: no ACK at all
    int retries;
    bool frozen;
    size_t sends;
    std::vector<int> told;  // tries left, as the callback heard them
};

class Freeze : public SapiLink, public ::testing::WithParamInterface<FreezeCase> {};

TEST_P(Freeze, RepeatsUntilTheBoardConfirms) {
    const FreezeCase& c = GetParam();
    for (const Bytes& answer : c.answers) {
        // An empty entry queues a reply without any bytes, which keeps later answers matched to
        // their sends.
        replyToRequest(answer.empty() ? std::deque<Bytes>{} : std::deque<Bytes>{{ACK}, answer});
    }
    std::vector<double> waits;
    auto hook = line->onWrite;
    // Wraps the fixture's hook instead of replacing it; without the call to the old hook no
    // scripted reply would arrive.
    line->onWrite = [&](ByteView bytes, ScriptedLine& l) {
        // A write of one byte is the link's ACK for an answer, so only longer writes count as
        // sends.
        if (bytes.size() > 1)
            waits.push_back(l.settings.readTimeout);
        hook(bytes, l);
    };
    std::vector<int> told;
    EXPECT_EQ(link->freezeSketch(c.retries, [&](int left) { told.push_back(left); }), c.frozen);
    EXPECT_EQ(waits.size(), c.sends);
    EXPECT_THAT(waits, ::testing::Each(0.1));
    // The callback runs between tries, not after the last one: three silent tries report 2 and 1,
    // never 0.
    EXPECT_EQ(told, c.told);
    // The short 0.1 read timeout must be undone on each way out, whether frozen, given up or never
    // sent.
    EXPECT_EQ(link->port().getReadTimeout(), 2.0);
}

const Bytes FROZEN = standardFrame(0x01, 0x08, {0x00});
const Bytes BUSY = standardFrame(0x01, 0x08, {0x01});

// Only function 0x08 with status 0 ends the loop as frozen. A busy status, another function id or
// silence uses up a try, and zero tries send nothing.
INSTANTIATE_TEST_SUITE_P(
    Answers, Freeze,
    ::testing::Values(
        FreezeCase{"first_try", {FROZEN}, 50, true, 1, {}},
        FreezeCase{"busy_then_frozen", {BUSY, FROZEN}, 50, true, 2, {49}},
        FreezeCase{"silent_board", {}, 3, false, 3, {2, 1}},
        FreezeCase{"other_function",
                   {standardFrame(0x01, 0x07, {0x00}), standardFrame(0x01, 0x07, {0x00})},
                   2,
                   false,
                   2,
                   {1}},
        // Four elements only: no status byte to read.
        FreezeCase{"answer_without_status", {standardFrame(0x01, 0x08, {})}, 1, false, 1, {}},
        FreezeCase{"no_tries", {FROZEN}, 0, false, 0, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tav::test
