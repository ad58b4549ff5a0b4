// The child process of a job: what it is given, what comes back, how it is
// stopped, and that its files go on every way out. The programs here are
// small shell scripts, run the way the service runs the tool.
#include "job_runner.h"
#include "process_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "child_signal.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace tav::service {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using test::forEachProcess;
using test::ProcessEntry;

// A bound on waiting for what must happen, not a figure.
constexpr auto kPatience = std::chrono::seconds(5);

struct Outcome {
    std::string output;
    std::string log;
    std::optional<int> status;
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The processes of a group that have not ended. A zombie has ended: only
// its parent's wait is missing, and an orphan's parent may never wait.
size_t livingMembers(pid_t group) {
    size_t living = 0;
    forEachProcess([&](const ProcessEntry& process) {
        if (process.group == group && process.living())
            ++living;
    });
    return living;
}

// Whatever a failed test left running in group goes now.
void killLeftovers(pid_t group) {
    if (group > 0 && livingMembers(group) > 0)
        ::kill(-group, SIGKILL);
}

// Runs a script as a job to its end on a loop of the test's own.
class JobRunnerTest : public ::testing::Test {
  protected:
    test::TempDir folder;
    boost::asio::io_context loop;

    std::shared_ptr<JobRunner> runner(std::chrono::milliseconds grace = JobRunner::CANCEL_GRACE) {
        return std::make_shared<JobRunner>(loop.get_executor(), grace);
    }

    std::optional<std::string> start(const std::shared_ptr<JobRunner>& job,
                                     const std::string& script, Outcome& outcome,
                                     const Bytes* image = nullptr) {
        JobCallbacks callbacks;
        callbacks.output = [&](ByteView bytes) {
            outcome.output.append(bytes.begin(), bytes.end());
        };
        callbacks.log = [&](ByteView bytes) { outcome.log.append(bytes.begin(), bytes.end()); };
        callbacks.ended = [&](int status) { outcome.status = status; };
        return job->start("/bin/sh", {"-c", script, "job", std::string(IMAGE_ARGUMENT)}, image,
                          folder.path(), std::move(callbacks));
    }

    // Runs the loop until done, at most kPatience; whether done.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (loop.run_one_for(10ms) == 0 && loop.stopped())
                break;  // nothing left to run: nothing more will happen
        }
        return done();
    }

    Outcome runToEnd(const std::string& script, const Bytes* image = nullptr) {
        Outcome outcome;
        auto job = runner();
        const auto failed = start(job, script, outcome, image);
        EXPECT_FALSE(failed) << *failed;
        job.reset();
        loop.run_for(std::chrono::seconds(10));
        return outcome;
    }

    size_t jobFolders() {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            count += entry.path().filename().string().rfind(JOB_FOLDER_PREFIX, 0) == 0;
        return count;
    }
};

TEST_F(JobRunnerTest, StreamsOutputAndLogRawAndGivesTheStatus) {
    const Outcome outcome = runToEnd(R"(printf 'step\r50%%\rdone\n'; echo 'ERROR x' >&2; exit 3)");
    EXPECT_EQ(outcome.output, "step\r50%\rdone\n");
    EXPECT_EQ(outcome.log, "ERROR x\n");
    EXPECT_EQ(outcome.status, 3);
}

TEST_F(JobRunnerTest, GivesTheProgramNothingOfTheService) {
    ::setenv("TAV_BLE_TOKEN", "secret", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    // Standard input is /dev/null, the environment holds the time zone
    // and language only, no descriptor past standard error is open, and the process
    // leads a group of its own.
    const Outcome outcome = runToEnd(
        R"(read line; echo "read:$?"; env | grep -v '^PWD=' | sort; ls /proc/self/fd | sort -n | tr '\n' ' '; echo; ps -o pgid= -p $$ | tr -d ' '; echo $$)");
    ::unsetenv("TAV_BLE_TOKEN");
    const auto lines = [&] {
        std::vector<std::string> split;
        std::istringstream in(outcome.output);
        for (std::string line; std::getline(in, line);)
            split.push_back(line);
        return split;
    }();
    ASSERT_EQ(lines.size(), 6U) << outcome.output;
    EXPECT_EQ(lines[0], "read:1");
    EXPECT_EQ(lines[1], "LANG=C");
    EXPECT_EQ(lines[2], "TZ=UTC");
    EXPECT_EQ(lines[3], "0 1 2 3 ");  // 3: the directory ls reads
    EXPECT_EQ(lines[4], lines[5]);    // group id == process id
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(JobRunnerTest, ImageIsPrivateWhileTheJobRunsAndGoneAfter) {
    const Bytes image{'a', 'b', 'c'};
    const Outcome outcome =
        runToEnd(R"sh(cat "$1"; stat -c ' %a' "$1"; stat -c '%a' "$(dirname "$1")")sh", &image);
    EXPECT_EQ(outcome.output, "abc 600\n700\n");
    EXPECT_EQ(jobFolders(), 0U);
}

TEST_F(JobRunnerTest, CancelInterruptsTheProgramWithSigint) {
    Outcome outcome;
    auto job = runner();
    ASSERT_FALSE(start(
        job, R"(trap 'echo interrupted; exit 7' INT; echo ready; while :; do sleep 0.01; done)",
        outcome));
    while (outcome.output.find("ready") == std::string::npos)
        loop.run_one_for(std::chrono::seconds(5));
    job->cancel();
    job.reset();
    loop.run_for(std::chrono::seconds(10));
    EXPECT_EQ(outcome.output, "ready\ninterrupted\n");
    EXPECT_EQ(outcome.status, 7);
}

TEST_F(JobRunnerTest, AProgramThatIgnoresTheInterruptIsKilledAfterTheGrace) {
    Outcome outcome;
    auto job = runner(std::chrono::milliseconds(50));
    const Bytes image{1};
    ASSERT_FALSE(
        start(job, R"(trap '' INT; echo ready; while :; do sleep 0.01; done)", outcome, &image));
    while (outcome.output.find("ready") == std::string::npos)
        loop.run_one_for(std::chrono::seconds(5));
    job->cancel();
    job.reset();
    loop.run_for(std::chrono::seconds(10));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(jobFolders(), 0U);
}

// The service's loop ends (a stop past its wind-down) with the job still
// running: the runner goes with the loop, and takes its process and files.
TEST_F(JobRunnerTest, DestroyingARunnerKillsItsProgramAndRemovesItsFiles) {
    Outcome outcome;
    const Bytes image{1};
    pid_t pid = 0;
    {
        boost::asio::io_context own;
        auto job = std::make_shared<JobRunner>(own.get_executor());
        JobCallbacks callbacks;
        callbacks.output = [&](ByteView bytes) {
            outcome.output.append(bytes.begin(), bytes.end());
        };
        // A wrapper: the program under it goes with it.
        ASSERT_FALSE(job->start("/bin/sh", {"-c", "echo $$; sleep 30 & wait"}, &image,
                                folder.path(), std::move(callbacks)));
        job.reset();
        while (outcome.output.find('\n') == std::string::npos)
            own.run_one_for(std::chrono::seconds(5));
        pid = std::stoi(outcome.output);
        EXPECT_EQ(jobFolders(), 1U);
    }
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped, not a zombie
    EXPECT_TRUE(eventually([&] { return livingMembers(pid) == 0; }));
    EXPECT_EQ(jobFolders(), 0U);
    killLeftovers(pid);
}

// The tool is often run through a wrapper script: a cancel reaches every
// process of the job, whichever of them holds the pipes.
struct GroupCancelCase {
    const char* name;
    // Prints its group first, then "ready" once it may be interrupted.
    const char* script;
    std::chrono::milliseconds grace;
    const char* output;  // expected in the output after the cancel
};

class GroupCancel : public JobRunnerTest, public ::testing::WithParamInterface<GroupCancelCase> {};

TEST_P(GroupCancel, EndsEveryProcessOfTheJob) {
    const GroupCancelCase& c = GetParam();
    test::LogCapture log;
    Outcome outcome;
    auto job = runner(c.grace);
    ASSERT_FALSE(start(job, c.script, outcome));
    ASSERT_TRUE(runUntil([&] { return outcome.output.find("ready\n") != std::string::npos; }))
        << outcome.output;
    const pid_t group = std::stoi(outcome.output);
    const size_t strayAt = outcome.output.find("stray ");
    const pid_t stray =
        strayAt == std::string::npos ? 0 : std::stoi(outcome.output.substr(strayAt + 6));
    job->cancel();
    EXPECT_TRUE(runUntil([&] { return outcome.status.has_value(); }))
        << "the job did not end; output: " << outcome.output;
    EXPECT_EQ(outcome.status, 255);
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
    EXPECT_TRUE(eventually([&] { return livingMembers(group) == 0; }));
    killLeftovers(group);
    if (stray > 0)
        ::kill(stray, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, GroupCancel,
    ::testing::Values(
        // The grace outlasts the wait: only the interrupt can end it.
        GroupCancelCase{
            "child_takes_the_interrupt",
            R"(echo $$; (trap 'echo child interrupted; exit 0' INT; echo ready; while :; do sleep 0.01; done))",
            60s, "child interrupted\n"},
        // A shell without job control starts background commands with
        // SIGINT ignored; the wrapper itself ends at the interrupt, its
        // child is killed after the grace.
        GroupCancelCase{"child_ignores_the_interrupt", "echo $$; sleep 100 & echo ready; wait",
                        100ms, ""},
        // The group is killed after the grace; a process that left it
        // still holds the pipes, and the job ends without waiting for it.
        GroupCancelCase{
            "process_outside_the_group_holds_the_pipes",
            R"(echo $$; setsid sleep 100 & echo "stray $!"; trap '' INT; echo ready; while :; do sleep 0.01; done)",
            100ms, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrapper that ends while something it started holds its output: the job
// ends with the wrapper's status, and what it left is killed (or, outside
// its group, left without its pipes), so the device is free again.
struct LeftBehindCase {
    const char* name;
    const char* script;  // prints its group first
    int status;
};

class ProgramEndsFirst : public JobRunnerTest,
                         public ::testing::WithParamInterface<LeftBehindCase> {};

TEST_P(ProgramEndsFirst, TheJobEndsWithItsProgram) {
    const LeftBehindCase& c = GetParam();
    test::LogCapture log;
    Outcome outcome;
    auto job = runner(60s);  // no cancel: the grace plays no part
    ASSERT_FALSE(start(job, c.script, outcome));
    EXPECT_TRUE(runUntil([&] { return outcome.status.has_value(); }))
        << "the job did not end; output: " << outcome.output;
    EXPECT_EQ(outcome.status, c.status);
    const pid_t group = std::stoi(outcome.output);
    EXPECT_TRUE(eventually([&] { return livingMembers(group) == 0; }));
    EXPECT_TRUE(log.contains("has ended, but processes it started still hold its output"))
        << log.text();
    killLeftovers(group);
    if (const size_t at = outcome.output.find("stray "); at != std::string::npos)
        ::kill(std::stoi(outcome.output.substr(at + 6)), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, ProgramEndsFirst,
    ::testing::Values(LeftBehindCase{"background_child", "echo $$; sleep 100 & exit 5", 5},
                      LeftBehindCase{"child_outside_the_group",
                                     R"(echo $$; setsid sleep 100 & echo "stray $!"; exit 4)", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Whoever started the service may have left SIGCHLD ignored, or ignore it
// later: a job's status is its program's, or a failure, never a success
// nobody saw.
struct ChildSignalCase {
    const char* name;
    bool ignoredBeforeTheStart;  // else: from the start on, while the job runs
    int status;
    const char* logged;  // "" for nothing
};

class ChildSignals : public JobRunnerTest, public ::testing::WithParamInterface<ChildSignalCase> {};

TEST_P(ChildSignals, AJobsStatusIsItsProgramsOrAFailure) {
    const ChildSignalCase& c = GetParam();
    test::LogCapture log;
    const fs::path go = folder.path() / "go";
    std::optional<test::ChildSignalIgnored> ignored;
    if (c.ignoredBeforeTheStart)
        ignored.emplace();
    Outcome outcome;
    auto job = runner();
    ASSERT_FALSE(
        start(job, "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; exit 3", outcome));
    if (!ignored)
        ignored.emplace();
    std::ofstream(go).close();  // the program ends now
    job.reset();
    EXPECT_TRUE(runUntil([&] { return outcome.status.has_value(); }));
    EXPECT_EQ(outcome.status, c.status);
    if (*c.logged)
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    else
        EXPECT_EQ(log.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Dispositions, ChildSignals,
                         ::testing::Values(ChildSignalCase{"ignored_before_the_start", true, 3, ""},
                                           ChildSignalCase{"ignored_while_the_job_runs", false, 255,
                                                           "ERROR cannot learn how job process "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobRunnerTest, AProgramThatCannotStartSaysWhyAndLeavesNothing) {
    JobCallbacks callbacks;
    const Bytes image{1};
    const auto job = runner();
    const auto failed =
        job->start("/nonexistent/tav_ble", {"info"}, &image, folder.path(), std::move(callbacks));
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("cannot start /nonexistent/tav_ble"), std::string::npos) << *failed;
    EXPECT_EQ(jobFolders(), 0U);
}

TEST_F(JobRunnerTest, LeftoverFoldersOfEndedServicesAreRemoved) {
    // A process id that is surely not running: far above pid_max's default.
    const fs::path dead = folder.path() / (std::string(JOB_FOLDER_PREFIX) + "999999999.abc123");
    const fs::path alive =
        folder.path() / (std::string(JOB_FOLDER_PREFIX) + std::to_string(::getppid()) + ".def456");
    const fs::path other = folder.path() / "tav_jobber.1.x";
    for (const auto& path : {dead, alive, other}) {
        fs::create_directory(path);
        std::ofstream(path / "image") << "x";
    }
    EXPECT_EQ(removeLeftoverJobFolders(folder.path()), 1U);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace tav::service
