// The child process of a job: what it is given, what comes back, how it is
// stopped, and that its files go on every way out. The programs here are
// small shell scripts, run the way the service runs the tool.
#include "job_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace tav::service {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string output;
    std::string log;
    std::optional<int> status;
};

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
        ASSERT_FALSE(job->start("/bin/sh", {"-c", "echo $$; exec sleep 30"}, &image, folder.path(),
                                std::move(callbacks)));
        job.reset();
        while (outcome.output.find('\n') == std::string::npos)
            own.run_one_for(std::chrono::seconds(5));
        pid = std::stoi(outcome.output);
        EXPECT_EQ(jobFolders(), 1U);
    }
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped, not a zombie
    EXPECT_EQ(jobFolders(), 0U);
}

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
