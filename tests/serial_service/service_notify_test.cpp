// The service's notifications to systemd: NOTIFY_SOCKET and the watchdog's
// variables read as sd_notify(3) reads them, the datagrams as a service
// manager receives them, and the built tav_serial_service telling a socket
// of the test's that it is ready, alive and stopping.
#include "service_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "raw_client.h"
#include "remote_service_process.h"
#include "temp_dir.h"

namespace tav::service {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One byte is kept back in both forms: a path needs its closing NUL, an abstract name its leading
// one. On Linux sun_path has 108 bytes, which leaves 107.
constexpr size_t kLongestName = sizeof(sockaddr_un::sun_path) - 1;
// Every wait for the service ends here, however loaded the machine.
constexpr auto kPatience = std::chrono::seconds(20);

// Whole lines are compared, so "READY=1" is found in "READY=1\nSTATUS=x" but not in "READY=10",
// and "STATUS=listening" does not match a longer status.
bool hasLine(const std::string& message, const std::string& line) {
    std::istringstream lines(message);
    for (std::string each; std::getline(lines, each);) {
        if (each == line)
            return true;
    }
    return false;
}

// A name nobody else uses in the abstract namespace, padded to length
// bytes (0: short), as NOTIFY_SOCKET writes it.
std::string freshAbstractName(size_t length = 0) {
    // The process id keeps test programs running at the same time apart, the counter the names
    // within one program.
    static std::atomic<int> counter{0};
    std::string name =
        "tav_notify_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
    // The length is that of the name without its '@'. A name that is already longer stays as it
    // is.
    if (length > name.size())
        name.append(length - name.size(), 'n');
    return "@" + name;
}

// A socket file in folder, its whole path padded to length bytes (0: short).
std::string socketPathIn(const test::TempDir& folder, size_t length = 0) {
    std::string path = (folder.path() / "notify").string();
    // Padding only lengthens: in a deep temporary folder the path can come out longer than asked,
    // so a caller that needs an exact length checks the unpadded path first.
    if (length > path.size())
        path.append(length - path.size(), 'n');
    return path;
}

// A service manager's end of the protocol: a unix datagram socket bound to
// what NOTIFY_SOCKET would say (a path, or '@' and an abstract name), whose
// datagrams a thread of its own collects as they come, so that the
// socket's queue never fills up.
class NotifyReceiver {
  public:
    // Throws when the socket cannot be had, so a constructed receiver is already bound and
    // collecting; a service started afterwards cannot send too early.
    explicit NotifyReceiver(std::string value) : value_(std::move(value)) {
        const bool abstract = value_.front() == '@';
        const std::string name = abstract ? value_.substr(1) : value_;
        if (name.size() > kLongestName)
            throw std::runtime_error("too long for a socket address: " + value_);
        address_.sun_family = AF_UNIX;
        // An abstract name starts at sun_path[1]. The byte before it stays zero from the
        // initialisation of address_, and that zero is what makes the address abstract.
        std::copy(name.begin(), name.end(), address_.sun_path + (abstract ? 1 : 0));
        // The extra byte is the closing NUL of a path or the leading NUL of an abstract name. The
        // length must be exact for the latter, since the kernel counts every byte within it as
        // part of the name: "@ab" gives the offset plus 3.
        length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        // Close-on-exec keeps this socket, and the pipe below, out of the service processes that
        // the tests start.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), length_) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("no notify socket at " + value_ + ": " + std::strerror(errno));
        }
        // Started last, because collect() uses the socket, the pipe and the mutex from its first
        // moment.
        reader_ = std::thread([this] { collect(); });
    }
    // The byte in the pipe ends the endless poll in collect(). The descriptors are closed only
    // after the join, so the thread never polls a closed or reused number.
    ~NotifyReceiver() {
        (void)!::write(wake_[1], "x", 1);
        reader_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::close(fd_);
    }
    // The thread holds this object's address and the destructor closes its descriptors, so a copy
    // could not work.
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;

    // What NOTIFY_SOCKET says for it.
    const std::string& value() const { return value_; }

    std::vector<std::string> messages() {
        // A copy is returned under the lock, so a test can look through it while the thread goes
        // on collecting.
        std::lock_guard hold(mutex_);
        return messages_;
    }
    // The datagrams that hold this line.
    size_t count(const std::string& line) {
        std::lock_guard hold(mutex_);
        return countLocked(line);
    }
    // Waits (at most kPatience) until that many datagrams hold the line.
    bool waitFor(const std::string& line, size_t times = 1) {
        std::unique_lock hold(mutex_);
        // The predicate is tested before any waiting, so datagrams that came before the call count
        // too. The wait releases the mutex, which collect() needs to store a message.
        return arrived_.wait_for(hold, kPatience, [&] { return countLocked(line) >= times; });
    }
    // Waits until every datagram sent before this call has been collected:
    // the socket's queue is in order, so once a marker sent now arrives,
    // nothing sent earlier is left in it.
    bool settle() {
        // The lock is held from numbering the marker to sending it, so markers are queued in the
        // order of their numbers.
        std::unique_lock hold(mutex_);
        const int marker = ++markersSent_;
        const std::string text = std::string(kMarker) + std::to_string(marker);
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool sent = ::sendto(sender, text.data(), text.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&address_),
                                   length_) == static_cast<ssize_t>(text.size());
        ::close(sender);
        // A failed send returns false at once instead of waiting for a marker that cannot come.
        // The comparison is >= because a later marker proves the same thing: with 3 seen, marker 2
        // has been passed as well.
        return sent && arrived_.wait_for(hold, kPatience, [&] { return markersSeen_ >= marker; });
    }

  private:
    // The leading control byte keeps markers apart from notifications, which start with a
    // variable's name.
    static constexpr std::string_view kMarker = "\x01settled ";

    // The caller holds mutex_. A datagram counts once, even if it holds the line twice.
    size_t countLocked(const std::string& line) const {
        return std::count_if(messages_.begin(), messages_.end(),
                             [&](const std::string& message) { return hasLine(message, line); });
    }

    // Runs on reader_ until the pipe is written to or poll fails for good. Markers only move
    // markersSeen_ and never enter messages_, so tests can compare the whole list with what the
    // notifier sent.
    void collect() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // After an interrupted poll both revents are still zero, so the code below does
            // nothing and the loop polls again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // The wake-up is looked at before the socket: on destruction, datagrams still in the
            // queue are dropped.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                // On a datagram socket one recv takes exactly one message, which is what lets the
                // tests count datagrams. Bytes beyond the buffer's 4096 would be cut off.
                const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
                if (size < 0)
                    continue;
                const std::string message(buffer, static_cast<size_t>(size));
                std::lock_guard hold(mutex_);
                if (message.rfind(kMarker, 0) == 0)
                    markersSeen_ = std::stoi(message.substr(kMarker.size()));
                else
                    messages_.push_back(message);
                // Wakes waitFor() and settle() alike; each tests its own predicate again.
                arrived_.notify_all();
            }
        }
    }

    std::string value_;
    sockaddr_un address_{};
    socklen_t length_ = 0;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    // Guarded by mutex_, like messages_ and markersSeen_: this is the last number that settle()
    // gave out, the other the last that collect() read back.
    int markersSent_ = 0;
    int markersSeen_ = 0;
    std::thread reader_;
};

// ---- NOTIFY_SOCKET ----------------------------------------------------------

struct AddressCase {
    std::string value;
    bool valid;
    std::string name;  // valid: the address's name
    bool abstract;
    std::string error;  // invalid: part of the reason
};

TEST(NotifySocketValue, PathsAndAbstractNamesAreAddressesAndAnythingElseIsRefused) {
    // Both are exactly at the limit: the path counts its slash, the abstract name leaves out its
    // '@'. The refused cases below add one character to each.
    const std::string longestPath = "/" + std::string(kLongestName - 1, 'p');
    const std::string longestAbstract(kLongestName, 'a');
    const AddressCase cases[] = {
        {"/run/systemd/notify", true, "/run/systemd/notify", false, ""},
        {"@/org/freedesktop/systemd1/notify/42", true, "/org/freedesktop/systemd1/notify/42", true,
         ""},
        {longestPath, true, longestPath, false, ""},
        {"@" + longestAbstract, true, longestAbstract, true, ""},
        {longestPath + "p", false, "", false, "too long"},
        {"@" + longestAbstract + "a", false, "", false, "too long"},
        {"", false, "", false, "empty"},
        {"@", false, "", false, "names no abstract socket"},
        {"run/systemd/notify", false, "", false, "neither an absolute path"},
        {"vsock:2:1234", false, "", false, "neither an absolute path"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE("NOTIFY_SOCKET=" + c.value);
        const NotifyAddressResult result = parseNotifySocket(c.value);
        // Stops here on a mismatch, because the checks below dereference the address.
        ASSERT_EQ(result.address.has_value(), c.valid) << result.error;
        if (c.valid) {
            EXPECT_EQ(result.address->name, c.name);
            EXPECT_EQ(result.address->abstract, c.abstract);
        } else {
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
    }
}

// ---- WATCHDOG_USEC and WATCHDOG_PID ---------------------------------------

struct WatchdogCase {
    // Here nullopt means the variable is not set, which differs from set but empty: an unset
    // WATCHDOG_USEC is fine, an empty one is an error.
    std::optional<std::string> usec;
    std::optional<std::string> pid;
    // With nullopt there are no pings, either because none are wanted or because a value was
    // unusable; error tells the two apart.
    std::optional<microseconds> interval;
    bool error;
};

// The pid is passed in, so a made-up 4242 can stand for this process. Half of 200000 us is 100 ms.
// Half of 1 us is raised to 1 ms, and half of the largest 64-bit number is cut to one hour; one
// more than that number no longer fits and is an error.
TEST(WatchdogValues, PingsComeAtHalfThePeriodForThisProcessOnly) {
    constexpr pid_t self = 4242;
    const WatchdogCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {std::nullopt, "4242", std::nullopt, false},
        {"30000000", std::nullopt, std::chrono::seconds(15), false},
        {"200000", "4242", milliseconds(100), false},
        // Another process's watchdog: nothing to ping, nothing wrong.
        {"200000", "4243", std::nullopt, false},
        {"200000", "1", std::nullopt, false},
        // Bounded both ways: a loop that never spins, a timer that never overflows.
        {"1", std::nullopt, milliseconds(1), false},
        {"18446744073709551615", std::nullopt, std::chrono::hours(1), false},
        {"0", std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, true},
        {"-200000", std::nullopt, std::nullopt, true},
        {"+200000", std::nullopt, std::nullopt, true},
        {" 200000", std::nullopt, std::nullopt, true},
        {"200000us", std::nullopt, std::nullopt, true},
        {"18446744073709551616", std::nullopt, std::nullopt, true},
        {"200000", "", std::nullopt, true},
        {"200000", "0", std::nullopt, true},
        {"200000", "pid", std::nullopt, true},
    };
    for (const WatchdogCase& c : cases) {
        SCOPED_TRACE("WATCHDOG_USEC=" + c.usec.value_or("(unset)") +
                     " WATCHDOG_PID=" + c.pid.value_or("(unset)"));
        const WatchdogResult result = watchdogInterval(c.usec, c.pid, self);
        EXPECT_EQ(result.interval, c.interval);
        EXPECT_EQ(!result.error.empty(), c.error) << result.error;
    }
}

// ---- From the environment -------------------------------------------------

struct EnvironmentCase {
    std::string what;
    std::map<std::string, std::string> variables;
    bool notifier;
    std::optional<microseconds> interval;
    std::string logged;  // empty: nothing
};

// Without a usable socket there is no notifier at all, whatever the watchdog variables say. With a
// good socket and a bad watchdog value the notifier remains, just without an interval.
TEST(NotifierFromEnvironment, UnusableValuesAreLoggedAndNeverStopTheService) {
    const pid_t self = ::getpid();
    // At 201 characters this is beyond any socket address, whatever the exact limit.
    const std::string tooLong = "/" + std::string(200, 'x');
    const EnvironmentCase cases[] = {
        {"not under a service manager", {}, false, std::nullopt, ""},
        {"a watchdog without a socket", {{"WATCHDOG_USEC", "200000"}}, false, std::nullopt, ""},
        {"empty socket", {{"NOTIFY_SOCKET", ""}}, false, std::nullopt, "NOTIFY_SOCKET is empty"},
        {"socket too long", {{"NOTIFY_SOCKET", tooLong}}, false, std::nullopt, "too long"},
        {"relative socket", {{"NOTIFY_SOCKET", "notify"}}, false, std::nullopt, "absolute path"},
        {"socket, no watchdog", {{"NOTIFY_SOCKET", "/run/n"}}, true, std::nullopt, ""},
        {"abstract socket and watchdog",
         {{"NOTIFY_SOCKET", "@n"}, {"WATCHDOG_USEC", "200000"}},
         true,
         milliseconds(100),
         ""},
        {"watchdog of this process",
         {{"NOTIFY_SOCKET", "/run/n"},
          {"WATCHDOG_USEC", "200000"},
          {"WATCHDOG_PID", std::to_string(self)}},
         true,
         milliseconds(100),
         ""},
        {"watchdog of another process",
         {{"NOTIFY_SOCKET", "/run/n"},
          {"WATCHDOG_USEC", "200000"},
          {"WATCHDOG_PID", std::to_string(self + 1)}},
         true,
         std::nullopt,
         ""},
        {"unusable watchdog",
         {{"NOTIFY_SOCKET", "/run/n"}, {"WATCHDOG_USEC", "soon"}},
         true,
         std::nullopt,
         "WATCHDOG_USEC"},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures from DEBUG up, so a case that expects no output fails on a debug line too. The
        // log in log::DEBUG is still the namespace, since a name before :: is never looked up as a
        // variable.
        test::LogCapture log(log::DEBUG);
        // Behaves like getenv: a null pointer for an unset variable, an empty string for one set
        // to nothing. The first is silent, the second is logged for NOTIFY_SOCKET. The pointers
        // refer to the case's own map, which outlives the notifier.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? nullptr : found->second.c_str();
        };
        const auto notifier = ServiceNotifier::fromEnvironment(lookup, self);
        ASSERT_EQ(notifier != nullptr, c.notifier);
        if (notifier)
            EXPECT_EQ(notifier->watchdogInterval(), c.interval);
        if (c.logged.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.contains("ERROR ")) << log.text();
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

// ---- The datagrams ----------------------------------------------------------

struct ReceiverCase {
    std::string what;
    bool abstract;
    // Zero takes the short name; otherwise the exact length, without the '@' of an abstract name.
    size_t nameLength;
};

// Each case binds a real socket and calls the notifier by hand, so the list of datagrams must
// match exactly, in content and in order.
TEST(ServiceNotifier, AManagerAtAnyAddressReceivesEachNotificationAsOneDatagram) {
    const ReceiverCase cases[] = {
        {"socket file", false, 0},
        {"abstract name", true, 0},
        {"longest socket path", false, kLongestName},
        {"longest abstract name", true, kLongestName},
    };
    for (const ReceiverCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        // A padded path can only reach the length if the unpadded one is shorter. The same test
        // applies to the abstract case, although its name does not depend on the folder.
        if (c.nameLength > 0 && socketPathIn(folder).size() >= c.nameLength) {
            std::cout << c.what << ": not tried, " << folder.path() << " is too long\n";
            continue;
        }
        NotifyReceiver manager(c.abstract ? freshAbstractName(c.nameLength)
                                          : socketPathIn(folder, c.nameLength));
        // The address goes through the parser as it would in the service, so parser and receiver
        // must agree on the '@' form and on the longest length.
        const NotifyAddressResult address = parseNotifySocket(manager.value());
        ASSERT_TRUE(address.address) << address.error;
        test::LogCapture log;
        ServiceNotifier notifier(*address.address, milliseconds(100));
        notifier.ready("listening, 0 clients");
        notifier.watchdog("listening, 0 clients");
        notifier.watchdog("listening, 1 clients");
        notifier.stopping();
        // The sends return before the collecting thread has read them; without this the list could
        // still be incomplete.
        ASSERT_TRUE(manager.settle());
        // The status goes along only when it changed.
        const std::vector<std::string> expected = {
            "READY=1\nSTATUS=listening, 0 clients",
            "WATCHDOG=1",
            "WATCHDOG=1\nSTATUS=listening, 1 clients",
            "STOPPING=1\nSTATUS=stopping",
        };
        EXPECT_EQ(manager.messages(), expected);
        EXPECT_EQ(log.text(), "");
    }
}

// Seven sends fail in a row, yet one line is logged. A status whose send failed must not count as
// told, or the manager that appears later would never hear it.
TEST(ServiceNotifier, AFailureIsLoggedOnceAndAStatusThatWasLostIsSentAgain) {
    test::TempDir folder;
    const std::string path = socketPathIn(folder);
    test::LogCapture log;
    // The address is built directly, without the parser, and the socket file does not exist until
    // a receiver binds it further down.
    ServiceNotifier notifier(NotifyAddress{path, false}, milliseconds(100));
    // Nobody listens yet: every send fails, and the log says so once.
    notifier.ready("listening, 0 clients");
    for (int i = 0; i < 5; ++i)
        notifier.watchdog("listening, 0 clients");
    notifier.stopping();
    EXPECT_EQ(log.count("could not notify the service manager"), 1u) << log.text();
    EXPECT_TRUE(log.contains(path)) << log.text();

    // A manager there now hears the status that it missed.
    NotifyReceiver manager(path);
    // A bare "WATCHDOG=1" here would mean that the notifier took the lost status for delivered.
    // The earlier READY=1 is not repeated.
    notifier.watchdog("listening, 0 clients");
    ASSERT_TRUE(manager.settle());
    EXPECT_EQ(manager.messages(),
              std::vector<std::string>{"WATCHDOG=1\nSTATUS=listening, 0 clients"});
    EXPECT_EQ(log.count("could not notify the service manager"), 1u) << log.text();
}

// ---- The service ------------------------------------------------------------

// Variables for the services this test starts: set while one is started
// (it inherits them), the earlier values back afterwards.
class ScopedVariables {
  public:
    // Changes the environment of the whole test process, so the object should live only as long as
    // it takes to start a child.
    explicit ScopedVariables(const std::map<std::string, std::string>& variables) {
        for (const auto& [name, value] : variables) {
            // The old value is copied before setenv, which may invalidate the pointer from getenv.
            // An unset variable is kept as nullopt, so that it is removed again and not left
            // behind empty.
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::unique_ptr<test::ServiceProcess> startService(
    const std::map<std::string, std::string>& variables) {
    // Lives until the return value has been built, so the process is started with the variables in
    // place, and they are gone when the caller goes on.
    ScopedVariables scoped(variables);
    return std::make_unique<test::ServiceProcess>(std::vector<std::string>{}, 20.0);
}

// The first datagram with the line, by position; messages.size() if none.
size_t firstWith(const std::vector<std::string>& messages, const std::string& line) {
    for (size_t i = 0; i < messages.size(); ++i) {
        if (hasLine(messages[i], line))
            return i;
    }
    return messages.size();
}

// Runs the real program against both kinds of address, in the order of a service's life: ready,
// pings, stop. A fresh receiver for each round keeps the counts apart.
TEST(ServiceUnderManager, TellsThatItServesPingsItsWatchdogAndTellsOfTheStop) {
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract name" : "socket file");
        test::TempDir folder;
        NotifyReceiver manager(abstract ? freshAbstractName() : socketPathIn(folder));
        auto service =
            startService({{"NOTIFY_SOCKET", manager.value()}, {"WATCHDOG_USEC", "200000"}});
        ASSERT_TRUE(manager.waitFor("READY=1"));
        // Ready means serving: the port answers a client's handshake.
        EXPECT_EQ(test::RawClient::handshakeStatus(service->host()), 101);
        // Later datagrams may already be in this copy, but the first place must still be READY=1:
        // nothing is sent before it.
        const std::vector<std::string> atReady = manager.messages();
        EXPECT_EQ(firstWith(atReady, "READY=1"), 0u);
        EXPECT_NE(atReady.front().find("STATUS=listening on ws://127.0.0.1:" +
                                       std::to_string(service->port())),
                  std::string::npos)
            << atReady.front();

        // Two pings show that they repeat. With WATCHDOG_USEC at 200000 one is due every 100 ms,
        // so this normally takes a fraction of a second.
        ASSERT_TRUE(manager.waitFor("WATCHDOG=1", 2));
        EXPECT_EQ(manager.count("STOPPING=1"), 0u);

        EXPECT_EQ(service->stop(), std::optional<int>(0));
        // The process has ended by now, but its last datagrams may still be in the receiver's
        // queue.
        ASSERT_TRUE(manager.settle());
        const std::vector<std::string> all = manager.messages();
        // The first STOPPING=1 being the last datagram proves two things at once: it came only
        // once, and no ping followed it.
        EXPECT_EQ(firstWith(all, "STOPPING=1"), all.size() - 1) << "STOPPING=1 comes, last of all";
        EXPECT_EQ(manager.count("READY=1"), 1u);
    }
}

// The absence of pings cannot be waited for, so a second service that does ping serves as the
// clock.
TEST(ServiceUnderManager, AWatchdogMeantForAnotherProcessGetsNoPings) {
    test::TempDir folder;
    NotifyReceiver quietManager(socketPathIn(folder));
    // WATCHDOG_PID names the test program, a valid process that is not the service, so the value
    // must be obeyed and not refused as malformed.
    auto quiet = startService({{"NOTIFY_SOCKET", quietManager.value()},
                               {"WATCHDOG_USEC", "200000"},
                               {"WATCHDOG_PID", std::to_string(::getpid())}});
    ASSERT_TRUE(quietManager.waitFor("READY=1"));
    // A service started afterwards that does ping: by its fourth ping the
    // first has been ready for four periods at least.
    NotifyReceiver pingedManager(freshAbstractName());
    auto pinged =
        startService({{"NOTIFY_SOCKET", pingedManager.value()}, {"WATCHDOG_USEC", "200000"}});
    ASSERT_TRUE(pingedManager.waitFor("WATCHDOG=1", 4));

    EXPECT_EQ(quiet->stop(), std::optional<int>(0));
    ASSERT_TRUE(quietManager.settle());
    EXPECT_EQ(quietManager.count("WATCHDOG=1"), 0u);
    // Shows that the quiet service could reach its manager to the end, so the missing pings are
    // not due to a broken socket.
    EXPECT_EQ(quietManager.count("STOPPING=1"), 1u);
}

// ---- The unit ---------------------------------------------------------------

// Every value of KEY= in [Service], in order.
std::vector<std::string> serviceValues(const std::string& unitText, const std::string& key) {
    std::istringstream lines(unitText);
    std::vector<std::string> values;
    bool inService = false;
    for (std::string line; std::getline(lines, line);) {
        // Any other section header switches collecting off again, so a key of the same name in
        // [Unit] or [Install] is not taken. Lines that start with '#' fail the prefix test.
        if (!line.empty() && line.front() == '[')
            inService = line == "[Service]";
        else if (inService && line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// systemd-analyze cannot see it: a unit that waits for READY=1 while its
// sandbox keeps the service from opening the unix socket that says it
// would fail every start at its start timeout.
TEST(ServiceUnit, AUnitThatWaitsForTheServiceLetsItNotify) {
    std::ifstream file(TAV_SERVICE_UNIT_TEMPLATE);
    ASSERT_TRUE(file) << TAV_SERVICE_UNIT_TEMPLATE;
    const std::string unit((std::istreambuf_iterator<char>(file)), {});
    const auto type = serviceValues(unit, "Type");
    // Guards the back() calls below, which need an element. They take the last value because in
    // systemd a later assignment of such a setting replaces an earlier one.
    ASSERT_FALSE(type.empty());
    if (type.back() != "notify" && serviceValues(unit, "WatchdogSec").empty())
        GTEST_SKIP() << "the unit does not wait for notifications";
    EXPECT_EQ(type.back(), "notify");
    // Messages from the service's own process are the ones it sends.
    const auto access = serviceValues(unit, "NotifyAccess");
    ASSERT_FALSE(access.empty());
    EXPECT_TRUE(access.back() == "main" || access.back() == "all") << access.back();
    // An allow list must name AF_UNIX; a deny list (~) must not.
    for (const std::string& families : serviceValues(unit, "RestrictAddressFamilies")) {
        // A leading '~' turns the whole list into a deny list.
        const bool deny = !families.empty() && families.front() == '~';
        // The added spaces make AF_UNIX match as a whole word, also at either end of the list. The
        // second search covers a deny list that starts with it, where '~' stands in place of the
        // space.
        const bool names = (" " + families + " ").find(" AF_UNIX ") != std::string::npos ||
                           families.find("~AF_UNIX") != std::string::npos;
        // "AF_UNIX AF_INET" passes (allowed and named), "~AF_PACKET" passes (denied and not
        // named), while "AF_INET" and "~AF_UNIX" fail. An empty value passes because it names no
        // restriction itself.
        EXPECT_TRUE(families.empty() || deny != names) << "RestrictAddressFamilies=" << families;
    }
}

}  // namespace
}  // namespace tav::service
