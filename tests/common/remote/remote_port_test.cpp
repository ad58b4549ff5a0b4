// A Port over the remote backend against small WebSocket services on
// 127.0.0.1 that behave, refuse, keep quiet, answer late or break the
// protocol. Every case ends with the worker joined; waits that are meant to
// run out run on a fast clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "aux/exceptions.h"
#include "log_capture.h"
#include "serialport/port.h"
#include "serialport/remote_backend.h"
#include "test_clocks.h"
#include "ws_test_server.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "/dev/ttyACM0";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct RemotePortFixture : ::testing::Test {
    // With the worker's records at DEBUG: the user's lines are those at ERROR.
    LogCapture log{log::DEBUG};
    FastClock fast;

    RemoteOptions fastOptions() {
        RemoteOptions options;
        options.clock = &fast;
        options.openingLimit = 200ms;
        options.handshakeLimit = 200ms;
        return options;
    }
    // The fast clock for a test whose connection must come up: the connect
    // wait is long enough for a loaded machine (10 real seconds).
    RemoteOptions patientOptions() {
        RemoteOptions options = fastOptions();
        options.connectWait = kPatientSeconds;
        options.openingLimit = kPatientOpening;
        return options;
    }
    // Opens with a response wait that a loaded machine cannot outrun, then
    // sets the wait the test is about.
    static bool openPatiently(Port& port, double responseTimeout) {
        port.setNetworkResponseTimeout(kPatientSeconds);
        const bool opened = port.Open();
        port.setNetworkResponseTimeout(responseTimeout);
        return opened;
    }
    static constexpr double kPatientSeconds = 200.0;    // on the 20-times clock
    static constexpr double kLossNoticeSeconds = 40.0;  // 2 real seconds
    // The opening handshake's limit runs in real time.
    static constexpr std::chrono::milliseconds kPatientOpening{10000};
    std::unique_ptr<Port> port(const std::string& host, bool raise = false,
                               RemoteOptions options = {}) {
        return makeRemotePort(kDevice, host, options, 115200, raise);
    }
    // Bounded wait for the worker to notice a lost connection.
    static bool becomesClosed(Port& port) {
        const auto deadline = Clock::now() + 5s;
        while (port.isOpened()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

TEST_F(RemotePortFixture, OpenWriteReadClose) {
    WsTestServer server([](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        if (actionOf(request) == "write")
            reply.messages.push_back(Send{inputText({4, 0x0E, 0xFF})});
        return reply;
    });
    auto remote = port(server.host(), true);
    ASSERT_TRUE(remote->Open());
    EXPECT_TRUE(remote->isOpened());
    EXPECT_TRUE(remote->Write(Bytes{0x01, 0x00, 0xFF}));
    EXPECT_EQ(remote->Read(2), (Bytes{0x04, 0x0E}));
    EXPECT_EQ(remote->inWaiting(), 1u);
    EXPECT_EQ(remote->Read(1), (Bytes{0xFF}));
    EXPECT_EQ(remote->Read(0), Bytes{});
    remote->Close();
    EXPECT_FALSE(remote->isOpened());

    const std::string host = server.host();
    EXPECT_EQ(
        server.received(),
        (std::vector<std::string>{
            R"({"action": "open", "params": {"device": "/dev/ttyACM0", "baudrate": 115200, "b_force": false, "b_9bit": false}})",
            R"({"action": "write", "params": {"device": "/dev/ttyACM0", "buff": [1, 0, 255]}})",
            R"({"action": "close", "params": {"device": "/dev/ttyACM0"}})"}));
    const std::string text = log.text();
    for (const std::string& line : std::vector<std::string>{
             "INFO Started thread for (/dev/ttyACM0 " + host + ")\n",
             "INFO connecting to service:ws://" + host + "\n",
             "INFO connected to websocket service:127.0.0.1:",
             "INFO sending request:{\"action\": \"write\"",
             "INFO SOCK.SEND(/dev/ttyACM0, " + host + "):{\"action\": \"close\"",
             "INFO SerialPort.Write(/dev/ttyACM0): 01 00 FF\n",
             "INFO SerialPort.Read(/dev/ttyACM0): 04 0E\n", "INFO SerialPort.Read(/dev/ttyACM0):\n",
             "INFO SOCK.CLOSE(/dev/ttyACM0, " + host + ")\n", "INFO Translate requests stopped!\n",
             "INFO loop completed (/dev/ttyACM0, " + host + ")\n",
             "INFO Port /dev/ttyACM0 has been closed!\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// A service that stops answering altogether (here: it reads nothing more,
// so the client's ping goes unanswered) is given up after the silence
// limit, with the reason, instead of being waited on for ever.
TEST_F(RemotePortFixture, SilentServiceIsGivenUpAfterItsSilenceLimit) {
    WsTestServer server([](const std::string& request, int number) {
        Reply reply = agreeable(request, number);
        reply.stopReading = actionOf(request) == "open";
        return reply;
    });
    RemoteOptions options;
    options.silence = 400ms;
    auto remote = port(server.host(), true, options);
    ASSERT_TRUE(remote->Open());
    constexpr double kReadWait = 60.0;
    remote->setReadTimeout(kReadWait);
    const auto start = Clock::now();
    EXPECT_THROW(remote->Read(1), TAVSerialPortException);
    EXPECT_LT(secondsSince(start), kReadWait);
    // Once, in the user's words: the port was open, nothing else tells it.
    EXPECT_EQ(log.count("ERROR the serial service at " + server.host() +
                        " stopped answering: it sent nothing for 0.4 s, not even the answer to a "
                        "ping\n"),
              1u)
        << log.text();
    remote->Close();
}

// "device@" names a remote port with an empty host: it can never connect.
TEST_F(RemotePortFixture, EmptyHostNeverOpens) {
    auto remote = port("", true, fastOptions());
    EXPECT_FALSE(remote->Open());
    EXPECT_EQ(remote->lastFailure(), "empty service host");
    EXPECT_TRUE(log.contains("DEBUG _process_websock (/dev/ttyACM0, ):empty service host\n"));
    EXPECT_FALSE(log.contains("ERROR")) << log.text();  // the opener's to tell
    EXPECT_TRUE(log.contains("loop completed"));
}

TEST_F(RemotePortFixture, DoneFalseRefusesTheOpenQuietly) {
    WsTestServer server([](const std::string& request, int) {
        return Reply{{Send{responseText(actionOf(request), false)}}};
    });
    auto remote = port(server.host(), true);
    EXPECT_FALSE(remote->Open());
    EXPECT_FALSE(remote->isOpened());
    EXPECT_TRUE(log.contains("loop completed"));
    EXPECT_FALSE(log.contains("ERROR"));
    EXPECT_EQ(server.received().size(), 1u);  // no close request for a port that never opened
}

TEST_F(RemotePortFixture, ServiceThatNeverAnswers) {
    WsTestServer server([](const std::string&, int) { return Reply{}; });
    // The connection must come up, however loaded the machine: only the
    // answer never comes.
    RemoteOptions options = fastOptions();
    options.openingLimit = kPatientOpening;
    auto remote = port(server.host(), false, options);
    EXPECT_FALSE(remote->Open());
    const std::string open =
        R"({"action": "open", "params": {"device": "/dev/ttyACM0", "baudrate": 115200, "b_force": false, "b_9bit": false}})";
    EXPECT_TRUE(log.contains("ERROR NO response for request:" + open + " (Timeout:2.00)\n"));
    EXPECT_TRUE(log.contains("loop completed"));
}

TEST_F(RemotePortFixture, MissingDoneIsAFailedExchange) {
    WsTestServer server(
        [](const std::string&, int) { return Reply{{Send{R"({"response": "open"})"}}}; });
    auto remote = port(server.host(), true);
    EXPECT_FALSE(remote->Open());
    EXPECT_TRUE(log.contains("DEBUG Port.__send_ws_request (/dev/ttyACM0, " + server.host() +
                             ")  exception:response without done"));
    EXPECT_FALSE(log.contains("ERROR Port.__send_ws_request"));
    EXPECT_EQ(remote->lastFailure(), "the serial service at " + server.host() +
                                         " broke the protocol: response without done");
}

TEST_F(RemotePortFixture, NoResponseToWriteAndCloseStillEndsTheWorker) {
    WsTestServer server([](const std::string& request, int) {
        return actionOf(request) == "open" ? agreeable(request, 0) : Reply{};
    });
    auto remote = port(server.host(), true, patientOptions());
    ASSERT_TRUE(openPatiently(*remote, 0.5));
    EXPECT_FALSE(remote->Write(Bytes{0x55}));  // no response: false, no exception
    EXPECT_TRUE(log.contains("(Timeout:0.50)"));
    remote->Close();
    EXPECT_TRUE(log.contains("SOCK.CLOSE"));
    EXPECT_TRUE(log.contains("loop completed"));
    EXPECT_TRUE(server.waitForMessages(3));
    EXPECT_EQ(actionOf(server.received()[2]), "close");
}

// A service that stops reading cannot answer the closing handshake; the
// close must still end within the handshake limit.
TEST_F(RemotePortFixture, CloseAgainstAHungServiceIsBounded) {
    WsTestServer server([](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        reply.stopReading = true;
        return reply;
    });
    auto remote = port(server.host(), false, patientOptions());
    ASSERT_TRUE(openPatiently(*remote, Port::RESPONSE_TIMEOUT));
    const auto start = Clock::now();
    remote->Close();
    EXPECT_LT(secondsSince(start), 10.0);  // bounded, however loaded the machine
    EXPECT_TRUE(log.contains("NO response for request:{\"action\": \"close\""));
    EXPECT_TRUE(log.contains("loop completed"));
}

// The TCP connection comes up but the handshake never completes, so the
// exchange gives up while the reader still connects; the stop must end it.
TEST_F(RemotePortFixture, StopWhileTheHandshakeHangs) {
    WsTestServer server(agreeable, ServerMode::SilentTcp);
    RemoteOptions options = fastOptions();
    options.openingLimit = 60s;  // only the stop can end the handshake
    options.handshakeLimit = 60s;
    auto remote = port(server.host(), true, options);
    const auto start = Clock::now();
    EXPECT_FALSE(remote->Open());
    EXPECT_LT(secondsSince(start), 10.0);  // far below the handshake's own 60 s
    EXPECT_TRUE(log.contains("loop completed"));
    EXPECT_FALSE(log.contains("sending request"));
}

TEST_F(RemotePortFixture, ServiceClosingMidSessionLeavesThePortClosed) {
    WsTestServer server(agreeable);
    auto remote = port(server.host(), true);
    ASSERT_TRUE(remote->Open());
    server.dropConnections();
    ASSERT_TRUE(becomesClosed(*remote));
    EXPECT_THROW(
        {
            try {
                remote->Write(Bytes{1});
            } catch (const TAVSerialPortException& e) {
                EXPECT_STREQ(e.what(), "Port is not open");
                throw;
            }
        },
        TAVSerialPortException);
    remote->setRaiseException(false);
    EXPECT_FALSE(remote->Write(Bytes{1}));
    EXPECT_EQ(remote->Read(1), Bytes{});
    EXPECT_EQ(remote->inWaiting(), 0u);
    remote->Close();
    EXPECT_TRUE(log.contains("loop completed"));
}

// The connection goes during the write's exchange: the operation reports
// its own failure, with the connection check's text in the log.
TEST_F(RemotePortFixture, ConnectionLostDuringAWrite) {
    WsTestServer server([](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        if (actionOf(request) == "write")
            reply = Reply{{}, true};
        return reply;
    });
    auto remote = port(server.host(), true, patientOptions());
    // The write's answer never comes; its wait (2 real seconds) outlasts the
    // worker's noticing the close even on a loaded machine, where the usual
    // 0.1 s did not.
    ASSERT_TRUE(openPatiently(*remote, kLossNoticeSeconds));
    try {
        remote->Write(Bytes{1, 2});
        ADD_FAILURE() << "Write did not raise";
    } catch (const TAVSerialPortException& e) {
        EXPECT_STREQ(e.what(), "Write");
    }
    EXPECT_TRUE(log.contains("ERROR ***Exception Port.Write:Sock closed\n"));
}

// Responses carry no request id: a late one that is queued before the next
// request is discarded; one that arrives after it is taken as its answer.
TEST_F(RemotePortFixture, LateResponseBeforeTheNextRequestIsDiscarded) {
    WsTestServer server([](const std::string& request, int number) {
        if (number == 1)
            return Reply{};  // the first write goes unanswered for now
        return agreeable(request, number);
    });
    auto remote = port(server.host(), false, patientOptions());
    ASSERT_TRUE(openPatiently(*remote, 0.5));
    EXPECT_FALSE(remote->Write(Bytes{1}));
    // The stale answer, then a byte that shows it has been taken in.
    server.push(responseText("write", false));
    server.push(inputText({7}));
    remote->setReadTimeout(kPatientSeconds);
    ASSERT_EQ(remote->Read(1), Bytes{7});
    remote->setNetworkResponseTimeout(kPatientSeconds);
    EXPECT_TRUE(remote->Write(Bytes{2}));  // its own answer, done true
    remote->Close();
}

TEST_F(RemotePortFixture, LateResponseAfterTheNextRequestIsTakenForIt) {
    WsTestServer server([](const std::string& request, int number) {
        if (number == 1)
            return Reply{};
        if (number == 2) {  // the late answer to the first write comes first
            return Reply{{Send{responseText("write", false)}, Send{responseText("write", true)}}};
        }
        return agreeable(request, number);
    });
    auto remote = port(server.host(), false, patientOptions());
    ASSERT_TRUE(openPatiently(*remote, 0.5));
    EXPECT_FALSE(remote->Write(Bytes{1}));
    remote->setNetworkResponseTimeout(kPatientSeconds);
    EXPECT_FALSE(remote->Write(Bytes{2}));  // took the stale done false
    remote->Close();
}

TEST_F(RemotePortFixture, ShortReadWaitsThenLeavesTheBytesQueued) {
    WsTestServer server(agreeable);
    auto remote = port(server.host(), false, patientOptions());
    ASSERT_TRUE(openPatiently(*remote, Port::RESPONSE_TIMEOUT));
    server.push(inputText({1, 2}));
    const auto queued = [&] {
        const auto deadline = Clock::now() + 5s;
        while (remote->inWaiting() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return remote->inWaiting();
    };
    ASSERT_EQ(queued(), 2u);
    const double start = fast.now();
    EXPECT_EQ(remote->Read(5), Bytes{});
    EXPECT_GE(fast.now() - start, 3.0);  // the port's read timeout
    EXPECT_TRUE(log.contains("INFO timeout read from port:/dev/ttyACM0\n"));
    EXPECT_EQ(remote->inWaiting(), 2u);
    server.push(inputText({3, 4, 5}));
    remote->setReadTimeout(kPatientSeconds);
    EXPECT_EQ(remote->Read(5), (Bytes{1, 2, 3, 4, 5}));
    remote->Close();
}

TEST_F(RemotePortFixture, ReadTakesBytesThatArriveDuringItsWait) {
    WsTestServer server([](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        if (actionOf(request) == "write") {
            reply.messages.push_back(Send{inputText({0xA, 0xB})});
            reply.messages.push_back(Send{inputText({0xC}), 30ms});
        }
        return reply;
    });
    auto remote = port(server.host());
    ASSERT_TRUE(remote->Open());
    ASSERT_TRUE(remote->Write(Bytes{0}));
    EXPECT_EQ(remote->Read(3), (Bytes{0xA, 0xB, 0xC}));
    remote->Close();
}

TEST_F(RemotePortFixture, UnreadInputSurvivesCloseAndReopen) {
    WsTestServer server([](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        if (actionOf(request) == "open")
            reply.messages.push_back(Send{inputText({9, 8})});
        return reply;
    });
    auto remote = port(server.host());
    ASSERT_TRUE(remote->Open());
    ASSERT_EQ(remote->Read(1), Bytes{9});
    remote->Close();
    ASSERT_TRUE(remote->Open());  // a new worker and connection, the same queue
    EXPECT_EQ(remote->Read(3), (Bytes{8, 9, 8}));
    remote->Close();
    EXPECT_EQ(log.count("loop completed"), 2u);
}

TEST_F(RemotePortFixture, MessageWithResponseAndInputFeedsBoth) {
    WsTestServer server([](const std::string&, int) {
        return Reply{{Send{
            R"({"response": "open", "done": true, "action": "input", "params": {"buff": [5, 6]}})"}}};
    });
    auto remote = port(server.host());
    ASSERT_TRUE(remote->Open());
    EXPECT_EQ(remote->Read(2), (Bytes{5, 6}));
    remote->Close();
}

// The response travelling with a broken input part still answers the open;
// then the broken part ends the reader.
TEST_F(RemotePortFixture, ResponseWithBadInputAnswersThenEndsTheReader) {
    WsTestServer server([](const std::string&, int) {
        return Reply{{Send{
            R"({"response": "open", "done": true, "action": "input", "params": {"buff": [300]}})"}}};
    });
    auto remote = port(server.host());
    EXPECT_TRUE(remote->Open());
    ASSERT_TRUE(becomesClosed(*remote));
    EXPECT_TRUE(log.contains("ERROR the serial service at " + server.host() +
                             " broke the protocol: input byte out of range: 300\n"))
        << log.text();
    EXPECT_EQ(remote->Read(1), Bytes{});
    remote->Close();
}

TEST_F(RemotePortFixture, DestructionClosesSilentlyAndJoins) {
    WsTestServer server(agreeable);
    {
        auto remote = port(server.host(), true);
        ASSERT_TRUE(remote->Open());
    }
    EXPECT_TRUE(log.contains("loop completed"));
    EXPECT_FALSE(log.contains("has been closed"));
    EXPECT_TRUE(server.waitForMessages(2));
    EXPECT_EQ(actionOf(server.received().back()), "close");
}

TEST_F(RemotePortFixture, CloseOfANeverOpenedPortSaysNothing) {
    auto remote = port(refusingHost());
    const std::string before = log.text();
    remote->Close();
    EXPECT_EQ(log.text(), before);
}

struct BadInputCase {
    const char* name;
    std::string message;
    friend void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }
};

class RemoteBadInputTest : public RemotePortFixture,
                           public ::testing::WithParamInterface<BadInputCase> {};

// Whatever the service sends, the reader tells the user once, naming the
// service, the port reports closed, and closing still ends the worker.
TEST_P(RemoteBadInputTest, ReaderFailsAndThePortReportsClosed) {
    const std::string bad = GetParam().message;
    WsTestServer server([bad](const std::string& request, int) {
        Reply reply = agreeable(request, 0);
        if (actionOf(request) == "open")
            reply.messages.push_back(Send{bad});
        return reply;
    });
    RemoteOptions options;
    options.maxMessageBytes = 4096;
    options.maxQueuedInput = 64;
    auto remote = port(server.host(), false, options);
    ASSERT_TRUE(remote->Open());
    ASSERT_TRUE(becomesClosed(*remote));
    EXPECT_EQ(remote->Read(1), Bytes{});
    remote->Close();
    EXPECT_TRUE(log.contains("loop completed"));
    const std::string text = log.text();
    ASSERT_EQ(log.count("ERROR "), 1u) << text;
    const size_t line = text.find("ERROR ");
    EXPECT_NE(text.substr(line, text.find('\n', line) - line)
                  .find(" serial service at " + server.host() + " "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ERROR _process_websock"), std::string::npos) << text;
}

std::string floodOf(size_t values) {
    std::vector<int> bytes(values, 0x41);
    return inputText(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RemoteBadInputTest,
    ::testing::Values(
        BadInputCase{"not_json", "{nope"}, BadInputCase{"not_an_object", "[1, 2, 3]"},
        BadInputCase{"input_without_params", R"({"action": "input"})"},
        BadInputCase{"input_without_buff", R"({"action": "input", "params": {}})"},
        BadInputCase{"params_not_object", R"({"action": "input", "params": 5})"},
        BadInputCase{"buff_is_text", R"({"action": "input", "params": {"buff": "abc"}})"},
        BadInputCase{"byte_not_integer", R"({"action": "input", "params": {"buff": ["a"]}})"},
        BadInputCase{"byte_out_of_range", R"({"action": "input", "params": {"buff": [256]}})"},
        BadInputCase{"negative_byte", R"({"action": "input", "params": {"buff": [-1]}})"},
        BadInputCase{"huge_message", std::string(8192, ' ') + "{}"},
        BadInputCase{"flood", floodOf(65)}),
    [](const auto& info) { return std::string(info.param.name); });

std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// How the client takes a service's answer to its open request.
struct HostileAnswerCase {
    const char* name;
    std::string answer;
    bool answered;  // a response reaches the waiting caller
    bool opens;
    std::vector<std::string> lines;   // in the log
    std::vector<std::string> absent;  // not in the log
    friend void PrintTo(const HostileAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class HostileServiceTest : public RemotePortFixture,
                           public ::testing::WithParamInterface<HostileAnswerCase> {};

// Time that stands still until released: a wait on it ends by its event
// (a connection, a response) or, once released, soon after its limit.
class HeldClock final : public tav::Clock {
  public:
    double now() override { return now_.load(); }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(1ms);
        if (released_)
            now_ = now_.load() + seconds;
    }
    void release() { released_ = true; }

  private:
    std::atomic<double> now_{100.0};
    std::atomic<bool> released_{false};
};

// No answer crashes the client or reaches further than the exchange it
// answers: the open succeeds, fails, or waits in vain, and says why. The
// open's waits run on a held clock, released only once the answer has been
// taken (or refused), so the outcome never depends on how fast it came.
TEST_P(HostileServiceTest, OpenFailsOrSucceedsAsDocumented) {
    const HostileAnswerCase& c = GetParam();
    WsTestServer server([answer = c.answer](const std::string& request, int) {
        return actionOf(request) == "open" ? Reply{{Send{answer}}} : agreeable(request, 0);
    });
    HeldClock held;
    RemoteOptions options;
    options.clock = &held;
    auto remote = port(server.host(), false, options);
    auto opened = std::async(std::launch::async, [&] { return remote->Open(); });
    if (c.answered) {
        opened.wait_for(30s);
    } else {
        EXPECT_TRUE(log.waitFor(c.lines.front(), 30s)) << log.text();
    }
    held.release();
    EXPECT_EQ(opened.get(), c.opens);
    if (c.name == std::string("refusal_with_a_reason")) {
        EXPECT_EQ(remote->lastFailure().substr(remote->lastFailure().find(" refused")),
                  " refused to open /dev/ttyACM0: device busy: another client has it open");
    }
    remote->Close();  // joins the worker: its lines are all in
    const std::string text = log.text();
    for (const std::string& line : c.lines)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const std::string& line : c.absent)
        EXPECT_EQ(text.find(line), std::string::npos) << line;
    EXPECT_TRUE(log.contains("loop completed"));
}

const std::string kReader = "DEBUG _process_websock (/dev/ttyACM0, 127.0.0.1:";
const std::string kTooDeep = "):message nests deeper than 64 levels\n";
const std::string kRefusal = "ERROR the service at 127.0.0.1:";
const std::string kRefused = " refused to open /dev/ttyACM0: ";

std::string openAnswer(const std::string& rest) {
    return R"({"response": "open", )" + rest + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileServiceTest,
    ::testing::Values(
        // The whole message nests 64 levels: the limit itself is fine.
        HostileAnswerCase{"depth_at_limit",
                          openAnswer(R"("done": true, "x": )" + nested(63)),
                          true,
                          true,
                          {},
                          {"ERROR"}},
        HostileAnswerCase{"depth_beyond_limit",
                          openAnswer(R"("done": true, "x": )" + nested(64)),
                          false,
                          false,
                          {kTooDeep, "ERROR NO response for request:"},
                          {}},
        HostileAnswerCase{"depth_of_a_400_KB_message",
                          openAnswer(R"("done": true, "x": )" + nested(200000)),
                          false,
                          false,
                          {kTooDeep},
                          {}},
        HostileAnswerCase{"over_a_MiB",
                          openAnswer(R"("done": true, "x": ")" + std::string(1 << 20, 'a') + "\""),
                          false,
                          false,
                          {kReader},
                          {}},
        // The client does not look at "response" itself.
        HostileAnswerCase{
            "response_is_a_number", R"({"response": 5, "done": true})", true, true, {}, {"ERROR"}},
        HostileAnswerCase{
            "response_is_null", R"({"response": null, "done": true})", true, true, {}, {"ERROR"}},
        HostileAnswerCase{"done_is_text",
                          openAnswer(R"("done": "yes")"),
                          true,
                          false,
                          {"exception:response done is not a boolean\n"},
                          {}},
        HostileAnswerCase{"done_is_a_number",
                          openAnswer(R"("done": 1)"),
                          true,
                          false,
                          {"exception:response done is not a boolean\n"},
                          {}},
        // The response counts; then its broken input part ends the reader.
        HostileAnswerCase{"params_not_an_object",
                          openAnswer(R"("done": true, "action": "input", "params": 5)"),
                          true,
                          true,
                          {"):input message without params\n"},
                          {}},
        HostileAnswerCase{"buff_is_text",
                          openAnswer(R"("done": true, "action": "input", "params": {"buff": "x"})"),
                          true,
                          true,
                          {"):input message without buff\n"},
                          {}},
        HostileAnswerCase{"refusal_with_a_reason",
                          openAnswer(R"("done": false, "reason": "device busy")"),
                          true,
                          false,
                          {kRefusal, kRefused + "device busy: another client has it open\n"},
                          {}},
        HostileAnswerCase{"reason_not_text",
                          openAnswer(R"("done": false, "reason": ["device busy"])"),
                          true,
                          false,
                          {},
                          {"ERROR"}},
        HostileAnswerCase{
            "reason_of_100_KB",
            openAnswer(R"("done": false, "reason": ")" + std::string(100000, 'x') + "\""),
            true,
            false,
            {kRefused + "xxxxxxxx"},
            {std::string(1000, 'x')}},
        HostileAnswerCase{"reason_forging_a_line",
                          openAnswer(R"("done": false, "reason": "busy\nCRITICAL forged")"),
                          true,
                          false,
                          {kRefused + "busy\\nCRITICAL forged\n"},
                          {"\nCRITICAL forged"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav::test
