// Jobs through the service in-process: a bare client speaks the job
// messages, and a script stands in for the tav_ble the service runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "child_signal.h"
#include "raw_client.h"
#include "remote/job_messages.h"
#include "service_fixture.h"
#include "temp_dir.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

// A bound on waiting for what must happen, not a figure.
constexpr auto kPatience = 5s;
constexpr auto kImagePieceWait = 200ms;
constexpr int kToolStatus = 3;

class JobService : public ServiceFixture {
  protected:
    TempDir tools;
    // Ends at once with a status of its own, whatever the job.
    std::string tool =
        executable(tools.write("tav_ble", "#!/bin/sh\nexit " + std::to_string(kToolStatus) + "\n"));

    static std::string executable(const std::string& path) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    void adjust(service::ServiceOptions& options) override {
        options.tool = tool;
        options.limits.imagePieceWait = kImagePieceWait;
    }

    std::string jobRequest(const std::string& command, size_t imageBytes = 0) const {
        return jobRequestText(
            JobRequest{.command = command, .device = pty.slavePath(), .imageBytes = imageBytes});
    }

    static Json next(RawClient& client) {
        const auto text = client.receive(kPatience);
        return text ? parseWireJson(*text) : Json();
    }

    // The job's end message; none when the connection ends first.
    static std::optional<JobEvent> endOf(RawClient& client) {
        while (const auto text = client.receive(kPatience)) {
            auto event = parseJobEvent(parseWireJson(*text));
            if (event && event->kind == JobEvent::Kind::End)
                return event;
        }
        return std::nullopt;
    }

    // A job request answered yes.
    static void expectAccepted(RawClient& client, const std::string& request) {
        ASSERT_TRUE(client.send(request));
        const Json answer = next(client);
        EXPECT_EQ(answer.value("response", ""), "job") << answer;
        EXPECT_EQ(answer.value("done", false), true) << answer;
    }
};

// The service is started by a program that leaves SIGCHLD ignored.
class JobServiceStartedWithChildSignalIgnored : public JobService {
  protected:
    ChildSignalIgnored ignored;  // before SetUp starts the service
};

TEST_F(JobServiceStartedWithChildSignalIgnored, ReportsTheStatusTheToolEndedWith) {
    EXPECT_TRUE(ChildSignalIgnored::isDefault());  // taken back at its start
    RawClient client(host);
    expectAccepted(client, jobRequest("info"));
    const auto end = endOf(client);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, kToolStatus);
    EXPECT_FALSE(end->reason);
}

// A client that announces an image and stops sending it (here it answers
// pings all the while) does not keep the device.
struct LateImageCase {
    const char* name;
    size_t piecesSent;  // of 10 bytes each, before the client falls silent
};

class ImageThatStopsComing : public JobService,
                             public ::testing::WithParamInterface<LateImageCase> {};

TEST_P(ImageThatStopsComing, EndsTheJobAndFreesTheDevice) {
    const std::string reason = "no piece of the image came for 200 ms";
    RawClient first(host);
    expectAccepted(first, jobRequest("update", 100));
    for (size_t piece = 0; piece < GetParam().piecesSent; ++piece) {
        ASSERT_TRUE(first.send(imagePieceText(Bytes(10, 0x5A))));
        EXPECT_EQ(next(first), parseWireJson(R"({"response": "image", "done": true})"));
    }
    // Answered the way a refused piece is, then the end.
    const Json refusal = next(first);
    EXPECT_EQ(refusal.value("response", ""), "image") << refusal;
    EXPECT_EQ(refusal.value("done", true), false) << refusal;
    EXPECT_EQ(refusal.value("reason", ""), reason) << refusal;
    const auto end = endOf(first);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->status, 255);
    EXPECT_EQ(end->reason, reason);
    EXPECT_TRUE(log.waitFor("ERROR ending job 1 (update on " + pty.slavePath()));
    EXPECT_TRUE(log.contains(reason));

    RawClient second(host);
    expectAccepted(second, jobRequest("info"));
    const auto nextEnd = endOf(second);
    ASSERT_TRUE(nextEnd);
    EXPECT_EQ(nextEnd->status, kToolStatus);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ImageThatStopsComing,
                         ::testing::Values(LateImageCase{"none_sent", 0},
                                           LateImageCase{"one_sent", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tool as chatty as an update at -dbg DEBUG: a progress bar redrawn
// 20,000 times on standard output, a hex dump record per redraw in its log
// (about 9 MB in all), then its last lines.
class ChattyJob : public JobService {
  protected:
    std::string chatty = executable(tools.write("chatty", R"SH(#!/bin/sh
exec awk 'BEGIN {
  mark = sprintf("%c", 30)
  hex = sprintf("%0200d", 0)
  printf "Openning port ...... OK\n"
  for (i = 0; i < 20000; i++) {
    printf "\rWriting data [==========] (%3d%%)", i % 100
    printf "%s10%sSerialPort.Write(dev):%s%sDEBUG SerialPort.Write(dev):%s\n", mark, mark, hex, mark, hex > "/dev/stderr"
  }
  printf "\rWriting data ...... OK              \nUPDATE OK\n"
}'
)SH"));

    void adjust(service::ServiceOptions& options) override {
        JobService::adjust(options);
        options.tool = chatty;
        // A session that asks nothing this long counts as idle, but not
        // while its job's output still waits for it.
        options.limits.idle = 1s;
    }
};

// The client reads nothing (its receive window is tiny) while the job runs
// to its end; the job is neither held up nor cancelled, and the client then
// gets every line of output, the log up to the service's bound with a count
// of what was dropped, and the end.
TEST_F(ChattyJob, AClientThatStopsReadingChangesNothingForTheJob) {
    RawClient client(host, Handshake{.receiveBuffer = 4096});
    expectAccepted(client, jobRequest("info"));
    ASSERT_TRUE(log.waitFor("ended with status 0", 60s));
    std::this_thread::sleep_for(2s);  // still reading nothing, past the idle limit

    std::string output;
    std::string jobLog;
    std::optional<JobEvent> end;
    while (const auto text = client.receive(kPatience)) {
        auto event = parseJobEvent(parseWireJson(*text));
        ASSERT_TRUE(event) << *text;
        const std::string data(event->data.begin(), event->data.end());
        if (event->kind == JobEvent::Kind::Output)
            output += data;
        else if (event->kind == JobEvent::Kind::Log)
            jobLog += data;
        else {
            end = event;
            break;
        }
    }
    ASSERT_TRUE(end) << "the connection ended first";
    EXPECT_EQ(end->status, 0);
    EXPECT_EQ(output.rfind("Openning port ...... OK\n\rWriting data [==========] (", 0), 0U)
        << output.substr(0, 200);
    const std::string last = "\rWriting data ...... OK              \nUPDATE OK\n";
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last);
    // Sent as written until the client fell 2 MiB behind, merged after:
    // 20,000 redraws as written take 660 KB.
    EXPECT_LT(output.size(), 330'000U);
    EXPECT_NE(jobLog.find("log lines of the job here: its client read too slowly"),
              std::string::npos);
    EXPECT_FALSE(log.contains("reads too slowly"));

    // What waited for the client stayed within the log's bound and a little.
    std::smatch waited;
    const std::string serviceLog = log.text();
    ASSERT_TRUE(std::regex_search(serviceLog, waited, std::regex(R"(up to (\d+) bytes waited)")))
        << serviceLog;
    EXPECT_LT(std::stoul(waited[1]), 1U << 20);
}

}  // namespace
}  // namespace tav::test
