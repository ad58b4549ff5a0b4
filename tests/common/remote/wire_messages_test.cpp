// The JSON of the remote serial-port protocol: the exact request texts and
// how each kind of service message is read.
#include <gtest/gtest.h>

#include "remote/remote_messages.h"

namespace tav::test {
namespace {

// The whole text is compared, so a change in key order or blanks fails here even if the JSON means
// the same. Bytes travel as decimal numbers (0x7F as 127), and an empty write still carries an
// empty buff.
TEST(RequestText, KeysInOrderWithOneBlankAfterCommaAndColon) {
    EXPECT_EQ(openRequestText("/dev/ttyUSB0", 115200, false, true),
              R"({"action": "open", "params": {"device": "/dev/ttyUSB0", "baudrate": 115200, )"
              R"("b_force": false, "b_9bit": true}})");
    EXPECT_EQ(writeRequestText("COM3", Bytes{0x00, 0x7F, 0xFF}),
              R"({"action": "write", "params": {"device": "COM3", "buff": [0, 127, 255]}})");
    EXPECT_EQ(writeRequestText("COM3", Bytes{}),
              R"({"action": "write", "params": {"device": "COM3", "buff": []}})");
    EXPECT_EQ(closeRequestText("COM3"), R"({"action": "close", "params": {"device": "COM3"}})");
    EXPECT_EQ(infoRequestText(), R"({"action": "info"})");
}

// The device name of a close request carries each sample; written includes the surrounding quotes.
// For the emoji, U+1F600 less 0x10000 is 0xF600, whose upper ten bits (0x3D) give d83d and lower
// ten (0x200) give de00.
TEST(RequestText, NonAsciiAndControlCharactersAreEscaped) {
    const struct {
        std::string device;
        std::string written;
    } cases[] = {
        {"caf\xC3\xA9", R"("caf\u00e9")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},  // outside the BMP: a surrogate pair
        {"a\"b\\c\n\x01\x7F", R"("a\"b\\c\n\u0001\u007f")"},
        {"bad\xFF", R"("bad\ufffd")"},  // not UTF-8: replaced, not a failure
    };
    for (const auto& c : cases) {
        EXPECT_EQ(closeRequestText(c.device),
                  R"({"action": "close", "params": {"device": )" + c.written + "}}")
            << c.written;
    }
}

// An input of nullopt means the message has no input part, while an empty Bytes means it has one
// with no bytes in it. PrintTo makes gtest show the case's name instead of the struct's raw bytes.
struct MessageCase {
    const char* name;
    const char* text;
    bool response;
    std::optional<Bytes> input;
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Comparing the dumps checks that the response handed out is the complete message object, not just
// the value under its "response" key.
TEST_P(ServiceMessageTest, IsReadAsResponseInputBothOrNeither) {
    const MessageCase& c = GetParam();
    const ServiceMessage message = parseServiceMessage(c.text);
    EXPECT_EQ(message.response.has_value(), c.response);
    EXPECT_EQ(message.input, c.input);
    if (message.response) {
        EXPECT_EQ(message.response->dump(), Json::parse(c.text).dump());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ServiceMessageTest,
    ::testing::Values(
        MessageCase{"response", R"({"response": "write", "done": true})", true, std::nullopt},
        MessageCase{"response_value_unread", R"({"response": null, "done": false})", true,
                    std::nullopt},
        MessageCase{"input", R"({"action": "x", "params": {"buff": [1, 2, 255]}})", false,
                    Bytes{1, 2, 255}},
        MessageCase{"empty_input", R"({"action": 0, "params": {"buff": []}})", false, Bytes{}},
        MessageCase{"both",
                    R"({"response": 1, "done": true, "action": 1, "params": {"buff": [9]}})", true,
                    Bytes{9}},
        MessageCase{"neither", R"({"hello": "there"})", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The last two texts are valid JSON, so a successful parse is not enough: the top level must be an
// object.
TEST(ServiceMessage, TextThatIsNoObjectIsRefused) {
    for (const char* text :
         {"", "not json", R"({"action": "input", "params": {"buff": [1, 2)", "[1, 2, 3]", "42"}) {
        EXPECT_THROW(parseServiceMessage(text), RemoteProtocolError) << text;
    }
}

// A bad input part hands out no bytes and says why; a response travelling in
// the same message is still delivered, ahead of the input part's failure.
TEST(ServiceMessage, BadInputPartKeepsTheResponse) {
    // Fragments without braces, so that the loop can use each one both alone and behind a
    // response. The numbers 256 and -1 lie just outside a byte's range, and 18446744073709551615
    // is 2^64 - 1, which would turn into -1 if it were forced into a signed 64-bit integer.
    const char* badInputs[] = {
        R"("action": "input")",
        R"("action": "input", "params": [1])",
        R"("action": "input", "params": {})",
        R"("action": "input", "params": {"buff": "AQI="})",
        R"("action": "input", "params": {"buff": [1, 256]})",
        R"("action": "input", "params": {"buff": [-1]})",
        R"("action": "input", "params": {"buff": [1.5]})",
        R"("action": "input", "params": {"buff": [true]})",
        R"("action": "input", "params": {"buff": [18446744073709551615]})",
    };
    for (const char* part : badInputs) {
        const std::string alone = std::string("{") + part + "}";
        const ServiceMessage input = parseServiceMessage(alone);
        EXPECT_FALSE(input.response) << alone;
        EXPECT_FALSE(input.input) << alone;
        EXPECT_TRUE(input.inputError) << alone;

        const std::string both = std::string(R"({"response": "open", "done": true, )") + part + "}";
        const ServiceMessage message = parseServiceMessage(both);
        ASSERT_TRUE(message.response) << both;
        EXPECT_TRUE(responseDone(*message.response)) << both;
        EXPECT_FALSE(message.input) << both;
        EXPECT_TRUE(message.inputError) << both;
    }
}

// Nesting is counted outside strings only; the limit is inclusive.
TEST(WireJson, NestingIsCountedOutsideStrings) {
    struct Case {
        std::string text;
        size_t limit;
        bool within;
    };
    // In the first text the brackets open as { [ { [, which is depth 4: within a limit of 4 but
    // not of 3. In the fifth the string ends after the escaped backslash, so { [ [ reaches 3 and
    // exceeds 2. Closing brackets with no opener must not upset the count for the {} that follows
    // them.
    const Case cases[] = {
        {R"({"a": [1, {"b": []}]})", 4, true},
        {R"({"a": [1, {"b": []}]})", 3, false},
        {R"({"a": "[[[[[[{{{{"})", 1, true},
        {R"({"a": "\"[[[["})", 1, true},          // an escaped quote does not end the string
        {R"({"a": "\\", "b": [[]]})", 2, false},  // an escaped backslash does
        {"]]]]{}", 1, true},
        {std::string(100, '[') + std::string(100, ']'), 99, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nestingWithin(c.text, c.limit), c.within) << c.text;
    }
}

// Text nested far beyond any message is refused before it is parsed: a value
// that deep would overflow the stack when copied (a plain build survives
// about 100,000 levels; the sanitizers a few thousand).
TEST(WireJson, DeeplyNestedMessagesAreRefusedNotParsed) {
    // Twice the depth a plain build is said to survive. The refusal takes the form each parser
    // uses for bad text: parseServiceMessage throws, parseHostInfoAnswer returns nullopt and
    // parseWireJson gives a discarded value.
    const size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string response = R"({"response": )" + deep + R"(, "done": true})";
    EXPECT_THROW(parseServiceMessage(response), RemoteProtocolError);
    const std::string input = R"({"action": "input", "params": {"buff": )" + deep + "}}";
    EXPECT_THROW(parseServiceMessage(input), RemoteProtocolError);
    EXPECT_EQ(parseHostInfoAnswer(R"({"info": )" + deep + ", \"x\": 1}"), std::nullopt);
    EXPECT_TRUE(parseWireJson(deep).is_discarded());
    // A message at the limit is still read.
    const std::string nested =
        std::string(MAX_WIRE_JSON_DEPTH - 1, '[') + std::string(MAX_WIRE_JSON_DEPTH - 1, ']');
    // The message's own object is the first level, so MAX_WIRE_JSON_DEPTH - 1 arrays inside it
    // reach the limit exactly.
    EXPECT_TRUE(parseServiceMessage(R"({"response": )" + nested + R"(, "done": true})").response);
}

// A missing done, a 1 or the string "true" throws instead of counting as false, so a malformed
// answer can't pass for a refusal by the service.
TEST(ResponseDone, OnlyABooleanCounts) {
    EXPECT_TRUE(responseDone(Json::parse(R"({"response": "open", "done": true})")));
    EXPECT_FALSE(responseDone(Json::parse(R"({"response": "open", "done": false})")));
    for (const char* text : {R"({"response": "open"})", R"({"response": "open", "done": 1})",
                             R"({"response": "open", "done": "true"})"}) {
        EXPECT_THROW(responseDone(Json::parse(text)), RemoteProtocolError) << text;
    }
}

// An empty list is a valid answer and stays distinct from nullopt, which stands for text that is
// not JSON, not an object or without an info key.
TEST(HostInfoAnswer, InfoValueOrNone) {
    EXPECT_EQ(parseHostInfoAnswer(R"({"info": [{"name": "COM1"}]})")->dump(),
              R"([{"name":"COM1"}])");
    EXPECT_EQ(parseHostInfoAnswer(R"({"info": []})")->dump(), "[]");
    for (const char* text : {"", "nonsense", "[]", R"({"ports": []})", R"("info")"}) {
        EXPECT_EQ(parseHostInfoAnswer(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tav::test
