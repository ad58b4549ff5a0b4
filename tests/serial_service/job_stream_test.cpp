// What waits for a job's client: output whole and in order with its redraws
// merged, the log bounded by whole records with a notice of what was
// dropped, the end last.
#include "job_stream.h"

#include <gtest/gtest.h>

#include "remote/job_messages.h"

namespace tav::service {
namespace {

const std::string kMark(1, JOB_LOG_MARK);

// The view borrows its text: a temporary passed in lives only until the end of the full
// expression, so the view must not be kept in a variable.
ByteView bytesOf(std::string_view text) {
    return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Everything the stream gives, by kind, as the client would put it together.
struct Taken {
    std::string output;
    std::string log;
    // Runs of one kind count once, so the order does not depend on how many messages the data was
    // split into.
    std::vector<JobEvent::Kind> order;
    // Stays empty if no end arrives, so comparing it with 0 also checks that the end came.
    std::optional<int> status;
};

// Drains the stream until take() has nothing to give, and can be called again once more was added.
// A message that does not parse fails the test and stops the loop.
Taken takeAll(JobStream& stream) {
    Taken taken;
    while (auto message = stream.take()) {
        const auto event = parseJobEvent(parseWireJson(*message));
        EXPECT_TRUE(event) << *message;
        if (!event)
            break;
        if (taken.order.empty() || taken.order.back() != event->kind)
            taken.order.push_back(event->kind);
        const std::string data(event->data.begin(), event->data.end());
        if (event->kind == JobEvent::Kind::Output)
            taken.output += data;
        else if (event->kind == JobEvent::Kind::Log)
            taken.log += data;
        else
            taken.status = event->status;
    }
    return taken;
}

// record(20, "first") gives mark, 20, mark, first, mark, "LOG first" and a newline, so the message
// appears both as a field and in the closing line.
std::string record(int level, const std::string& message) {
    return kMark + std::to_string(level) + kMark + message + kMark + "LOG " + message + "\n";
}

struct MergeCase {
    const char* what;
    const char* written;
    const char* merged;
};

class MergedRedraws : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergedRedraws, ShowWhatTheTerminalWouldShow) {
    EXPECT_EQ(mergedRedraws(GetParam().written), GetParam().merged);
}

// In shorter_last, xyz123 covers abcdef whole, so abcdef goes. Q covers only the x and leaves
// Qyz123 on the screen, so xyz123 has to stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergedRedraws,
    ::testing::Values(MergeCase{"no_return", "plain", "plain"},
                      MergeCase{"one_redraw", "\r[=>  ] 10%", "\r[=>  ] 10%"},
                      MergeCase{"same_width", "\r[=>  ] 10%\r[==> ] 20%\r[===>] 30%",
                                "\r[===>] 30%"},
                      // A shorter last redraw leaves the end of a longer one
                      // on the screen, and the cursor after its own end.
                      MergeCase{"shorter_last", "\rabcdef\rxyz123\rQ", "\rxyz123\rQ"},
                      MergeCase{"return_at_the_end", "\rabc\r", "\rabc\r"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(JobStream, OutputArrivesWholeWithItsRedrawsMerged) {
    JobStream stream;
    stream.addOutput(bytesOf("Openning port ...... OK\n"));
    for (int percent = 0; percent <= 100; ++percent) {
        // Adding 100 keeps the number at three digits, 100 to 200, so each redraw is as wide as
        // the last and covers it fully.
        stream.addOutput(bytesOf("\rWriting data [" + std::string(3, '=') + "] (" +
                                 std::to_string(percent + 100) + "%)"));
        stream.compact();  // as for a client that is behind
    }
    // As wide as the redraw before it, yet that one stays in the expected text, because no
    // compact() is called after this line.
    stream.addOutput(bytesOf("\rWriting data ...... OK   \n"));
    stream.addOutput(bytesOf("UPDATE OK\n"));
    stream.end(jobEndText(0));
    const Taken taken = takeAll(stream);
    EXPECT_EQ(taken.output,
              "Openning port ...... OK\n\rWriting data [===] (200%)\rWriting data ...... OK   \n"
              "UPDATE OK\n");
    EXPECT_EQ(taken.status, 0);
}

TEST(JobStream, TextBeforeTheFirstReturnStaysWhereItWas) {
    JobStream stream;
    stream.addOutput(bytesOf("step "));
    // The text before this has no return of its own, so it is not a redraw: it stays, though the
    // bar is just wide enough to cover it on a terminal.
    stream.addOutput(bytesOf("\r[=> ]"));
    stream.addOutput(bytesOf("\r[==>]"));
    stream.compact();
    EXPECT_EQ(takeAll(stream).output, "step \r[==>]");
}

TEST(JobStream, OutputIsLeftAsWrittenUntilCompacted) {
    JobStream stream;
    stream.addOutput(bytesOf("\r[=> ]\r[==>]"));
    EXPECT_EQ(takeAll(stream).output, "\r[=> ]\r[==>]");
}

TEST(JobStream, OutputThenLogThenTheEnd) {
    JobStream stream;
    // Added before the output but expected after it: the kinds do not come out in order of
    // arrival.
    stream.addLog(bytesOf(record(20, "first")));
    stream.addOutput(bytesOf("line\n"));
    stream.end(jobEndText(3, "why"));
    stream.addOutput(bytesOf("late\n"));  // what the program wrote before it was reaped
    const Taken taken = takeAll(stream);
    EXPECT_EQ(taken.order,
              (std::vector{JobEvent::Kind::Output, JobEvent::Kind::Log, JobEvent::Kind::End}));
    EXPECT_EQ(taken.output, "line\nlate\n");
    EXPECT_EQ(taken.log, record(20, "first"));
    EXPECT_EQ(taken.status, 3);
}

TEST(JobStream, LogPastItsBoundDropsWholeRecordsAndSaysHowMany) {
    JobStream stream(JobStream::Limits{.logBytes = 200});
    const std::string kept = record(10, "kept");
    stream.addLog(bytesOf(kept));
    // A record of three lines (a hex dump) that does not fit: all of it goes.
    const std::string dump = kMark + "10" + kMark + "dump\n00 11\n22 33" + kMark + "x\n";
    for (int i = 0; i < 20; ++i)
        stream.addLog(bytesOf(dump));
    ASSERT_GT(stream.droppedLogLines(), 0U);
    const Taken first = takeAll(stream);
    // Room again: the next record follows the notice.
    stream.addLog(bytesOf(record(40, "after")));
    stream.end(jobEndText(0));
    const Taken second = takeAll(stream);
    // Joined, because it does not matter which of the two drains brought the notice.
    const std::string all = first.log + second.log;
    const std::string notice = "the service dropped " + std::to_string(stream.droppedLogLines()) +
                               " log lines of the job here: its client read too slowly";
    EXPECT_NE(all.find(kMark + "30" + kMark + notice + kMark + notice + "\n" + record(40, "after")),
              std::string::npos)
        << all;
    // What was kept is whole records: a dump starts with its mark and ends
    // with its closing line.
    size_t dumps = 0;
    for (size_t at = all.find(dump); at != std::string::npos; at = all.find(dump, at + 1))
        ++dumps;
    // Lines are counted, not records: with 7 dumps kept, 13 are lost and the count is 39.
    EXPECT_EQ(stream.droppedLogLines(), 3 * (20 - dumps));
    EXPECT_EQ(all.rfind(kept, 0), 0U);
}

TEST(JobStream, WarningsAndWorseOutlastTheChatterAroundThem) {
    JobStream stream(JobStream::Limits{.logBytes = 1000});
    // Each record is 28 bytes or more, so the hundred overrun the 1000-byte limit and the log is
    // full before the verdict comes.
    for (int i = 0; i < 100; ++i)
        stream.addLog(bytesOf(record(10, "chatter " + std::to_string(i))));
    const std::string verdict = record(40, "the application version did not grow");
    stream.addLog(bytesOf(verdict));
    stream.addLog(bytesOf(record(10, "more chatter")));
    stream.addLog(bytesOf(record(50, "Update fail")));
    stream.end(jobEndText(255));
    const Taken taken = takeAll(stream);
    EXPECT_NE(taken.log.find(verdict), std::string::npos) << taken.log;
    EXPECT_NE(taken.log.find(record(50, "Update fail")), std::string::npos) << taken.log;
    EXPECT_EQ(taken.log.find("more chatter"), std::string::npos) << taken.log;
    // The notice must stand where the chatter was lost. A missing notice fails here too, since
    // npos is the largest size_t.
    EXPECT_LT(taken.log.find("the service dropped"), taken.log.find(verdict));
    EXPECT_EQ(taken.status, 255);
}

TEST(JobStream, WarningsStayBoundedToo) {
    JobStream stream(JobStream::Limits{.logBytes = 100});
    for (int i = 0; i < 1000; ++i)
        stream.addLog(bytesOf(record(40, "an error again " + std::to_string(i))));
    // The ceiling lies above logBytes, since warnings and worse may still be added once chatter is
    // refused, but a thousand of them must not all wait.
    EXPECT_LE(stream.waitingBytes(), 200U + 100U);
    EXPECT_GT(stream.droppedLogLines(), 900U);
}

// No record follows the loss here to bring the notice out, so it has to come with what is left at
// the end.
TEST(JobStream, DroppedAtTheEndIsStillTold) {
    JobStream stream(JobStream::Limits{.logBytes = 50});
    for (int i = 0; i < 10; ++i)
        stream.addLog(bytesOf(record(10, "chatter " + std::to_string(i))));
    stream.end(jobEndText(0));
    const Taken taken = takeAll(stream);
    EXPECT_NE(taken.log.find("the service dropped " + std::to_string(stream.droppedLogLines()) +
                             " log lines"),
              std::string::npos)
        << taken.log;
    EXPECT_EQ(taken.status, 0);
}

TEST(JobStream, WaitingStaysBoundedAndEndlessOutputOverflows) {
    JobStream stream(JobStream::Limits{.outputBytes = 1000, .logBytes = 1000});
    // Unshed, both kinds would run far past their limits. Merging keeps the output short and
    // dropping keeps the log short, and neither counts as an overflow.
    for (int i = 0; i < 10000; ++i) {
        stream.addOutput(bytesOf("\r[=====>    ] " + std::to_string(i % 100) + "%"));
        stream.compact();
        stream.addLog(bytesOf(record(10, "SerialPort.Write(x):0102030405060708")));
    }
    EXPECT_FALSE(stream.overflowed());
    EXPECT_LE(stream.peakBytes(), 1000U + 100U);
    // These lines have no return, so there is nothing to merge, and output is not dropped as log
    // is: 100 lines of 35 bytes make 3500, over the 1000 allowed.
    for (int i = 0; i < 100; ++i)
        stream.addOutput(bytesOf("a whole line of output, kept whole\n"));
    EXPECT_TRUE(stream.overflowed());
}

TEST(JobStream, MessagesStayWithinTheirSize) {
    JobStream stream(JobStream::Limits{.messageBytes = 100});
    // With the newline this is 251 bytes, which takes three messages of at most 100. The limit is
    // checked on the event's data, not on the JSON around it.
    stream.addOutput(bytesOf(std::string(250, 'x') + "\n"));
    size_t messages = 0;
    while (auto message = stream.take()) {
        ++messages;
        const auto event = parseJobEvent(parseWireJson(*message));
        ASSERT_TRUE(event);
        EXPECT_LE(event->data.size(), 100U);
    }
    EXPECT_EQ(messages, 3U);
}

}  // namespace
}  // namespace tav::service
