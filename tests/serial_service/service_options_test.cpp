/*
 * Feeds argument lists to parseServiceOptions and checks what comes back, without starting a
 * service. An outcome either holds options, whose fields the tests read, or holds none, and then a
 * status and a text say how the program ends: 0 for help or a usable token file, 1 for an unusable
 * token file, 2 for wrong usage. Only the token file check needs files, made in a temporary
 * folder; elsewhere paths are plain strings that need not exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "service_options.h"
#include "temp_dir.h"

namespace tav::service {
namespace {

// Lets a test write its arguments in braces. The vector gives them a place in memory for the
// length of the call; the characters themselves are string literals and outlive it.
OptionsOutcome parse(std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> list(args);
    return parseServiceOptions(list);
}

TEST(ServiceOptions, DefaultsListenOnLoopbackOnly) {
    const auto outcome = parse({});
    // An assertion and not an expectation, because the lines below dereference the options.
    ASSERT_TRUE(outcome.options);
    EXPECT_EQ(outcome.options->address, "127.0.0.1");
    EXPECT_EQ(outcome.options->port, DEFAULT_SERVICE_PORT);
    EXPECT_TRUE(outcome.options->allowed.empty());
    EXPECT_EQ(outcome.options->logLevel, log::INFO);
}

TEST(ServiceOptions, ValuesAndRepeatedAllows) {
    const auto outcome = parse({"--listen",       "0.0.0.0",
                                "--port",         "0",
                                "--allow",        "/dev/pts/3",
                                "--allow",        "/dev/pts/4",
                                "--log-level",    "DEBUG",
                                "--token-file",   "/etc/tav/token",
                                "--allow-origin", "https://lab.example",
                                "--tls-cert",     "c.pem",
                                "--tls-key",      "k.pem",
                                "--max-clients",  "4",
                                "--idle-timeout", "30"});
    ASSERT_TRUE(outcome.options);
    EXPECT_EQ(outcome.options->address, "0.0.0.0");
    EXPECT_EQ(outcome.options->port, 0);
    EXPECT_EQ(outcome.options->allowed, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/4"}));
    EXPECT_EQ(outcome.options->logLevel, log::DEBUG);
    EXPECT_EQ(outcome.options->tokenFile, "/etc/tav/token");
    EXPECT_EQ(outcome.options->allowedOrigins, std::vector<std::string>{"https://lab.example"});
    EXPECT_EQ(outcome.options->tlsCert, "c.pem");
    EXPECT_EQ(outcome.options->tlsKey, "k.pem");
    EXPECT_EQ(outcome.options->limits.maxClients, 4u);
    EXPECT_EQ(outcome.options->limits.idle, std::chrono::seconds(30));
}

// Anyone who reaches the service may flash the machine's adapters: beyond
// loopback that takes a secret, or a deliberate choice to go without.
// Jobs run the tav_ble beside the service unless told which, or told not
// to run any.
TEST(ServiceOptions, JobsAreOnWithTheToolBesideTheService) {
    const auto defaults = parse({});
    ASSERT_TRUE(defaults.options);
    EXPECT_TRUE(defaults.options->jobs);
    // No tool set while jobs are on means that the default is left for later; parsing does not
    // fill in a path.
    EXPECT_FALSE(defaults.options->tool);
    const auto tool = parse({"--tool", "/opt/tav/tav_ble"});
    ASSERT_TRUE(tool.options);
    EXPECT_EQ(tool.options->tool, "/opt/tav/tav_ble");
    const auto off = parse({"--no-jobs"});
    ASSERT_TRUE(off.options);
    EXPECT_FALSE(off.options->jobs);
}

TEST(ServiceOptions, NetworkAddressNeedsATokenOrAnExplicitNoAuth) {
    EXPECT_TRUE(parse({"--listen", "::1"}).options);
    EXPECT_TRUE(parse({"--listen", "127.0.0.2"}).options);
    EXPECT_FALSE(parse({"--listen", "0.0.0.0"}).options);
    EXPECT_FALSE(parse({"--listen", "192.168.1.5"}).options);
    const auto noAuth = parse({"--listen", "0.0.0.0", "--no-auth"});
    ASSERT_TRUE(noAuth.options);
    EXPECT_TRUE(noAuth.options->noAuth);
    EXPECT_TRUE(parse({"--listen", "0.0.0.0", "--token-file", "t"}).options);
}

// The cases sit at the edges: 65536 is one above the largest port, "80x" starts with a valid
// number, and a client count of 0 is refused although port 0 is not.
TEST(ServiceOptions, HelpAndUsageErrors) {
    const struct {
        std::vector<std::string_view> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: tav_serial_service"},
        {{"-h"}, 0, "usage: tav_serial_service"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--port", "65536"}, 2, "invalid port '65536'"},
        {{"--port", "-1"}, 2, "invalid port '-1'"},
        {{"--port", "80x"}, 2, "invalid port '80x'"},
        {{"--log-level", "LOUD"}, 2, "invalid log level 'LOUD'"},
        {{"--verbose"}, 2, "unknown argument '--verbose'"},
        {{"/dev/ttyUSB0"}, 2, "unknown argument '/dev/ttyUSB0'"},
        {{"--listen", "0.0.0.0"}, 2, "give --token-file FILE (or --no-auth to allow that)"},
        {{"--listen", "gateway.lan"}, 2, "invalid listen address 'gateway.lan'"},
        {{"--token-file", "t", "--no-auth"}, 2, "--token-file and --no-auth exclude each other"},
        {{"--tls-cert", "c.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--max-clients", "0"}, 2, "invalid client count '0'"},
        {{"--idle-timeout", "never"}, 2, "invalid idle timeout 'never'"},
        {{"--tool"}, 2, "--tool needs a value"},
        {{"--tool", "/usr/bin/tav_ble", "--no-jobs"}, 2, "--tool and --no-jobs exclude each other"},
    };
    for (const auto& c : cases) {
        const auto outcome = parseServiceOptions(c.args);
        // Help yields no options either, so a caller must look at the status to tell it from an
        // error.
        EXPECT_FALSE(outcome.options) << c.says;
        EXPECT_EQ(outcome.status, c.status) << c.says;
        // Searches for a part only, so the text around the message may change without breaking the
        // test.
        EXPECT_NE(outcome.text.find(c.says), std::string::npos) << outcome.text;
    }
}

// The unit runs --check-token-file on the token before the start, because
// the service itself only sees systemd's private copy: it must refuse what
// --token-file refuses, in the same words, and accept a private file.
TEST(ServiceOptions, CheckTokenFileAppliesTheServicesOwnRule) {
    const test::TempDir dir;
    // Made before the loop for the "folder" case, whose null content keeps the loop from writing a
    // file there. The "missing" case is null too, but nothing of that name exists.
    std::filesystem::create_directory(dir.path() / "folder");
    const struct {
        const char* name;
        // The byte order marks are literals of their own: a hex escape takes in every hex digit
        // that follows, so "\xBF" and "abc" written together would be read as one number. The
        // content ends at its first NUL.
        const char* content;  // nullptr: no file of that name is written
        // A single bit for group or others is enough for a refusal: 0640, 0604 and 0620 each fail,
        // while 0600 and 0400 pass.
        mode_t mode;
        int status;
        const char* says;  // after "token file PATH: "; nothing for a usable file
    } cases[] = {
        {"private", "abc\n", 0600, 0, nullptr},
        {"owner-only-read", "abc", 0400, 0, nullptr},
        {"group-readable", "abc\n", 0640, 1,
         "users other than its owner may read or change it (make it mode 600)"},
        {"world-readable", "abc\n", 0644, 1,
         "users other than its owner may read or change it (make it mode 600)"},
        {"others-read-only", "abc\n", 0604, 1,
         "users other than its owner may read or change it (make it mode 600)"},
        {"group-writable", "abc\n", 0620, 1,
         "users other than its owner may read or change it (make it mode 600)"},
        {"empty", "\n", 0600, 1, "empty"},
        {"two-lines", "abc\ndef\n", 0600, 1, "more than one line"},
        {"utf-8-byte-order-mark",
         "\xEF\xBB\xBF"
         "abc\r\n",
         0600, 0, nullptr},
        {"utf-16",
         "\xFF\xFE"
         "a",
         0600, 1, "saved as UTF-16: save it as UTF-8 text"},
        {"missing", nullptr, 0, 1, "No such file or directory"},
        {"folder", nullptr, 0, 1, "not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string path = (dir.path() / c.name).string();
        if (c.content != nullptr) {
            dir.write(c.name, c.content);
            // Sets the mode explicitly, since the mode of a newly written file depends on the
            // umask of whoever runs the test.
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << path;
        }
        // The view points into path, which therefore has to be a named string that lives through
        // the call.
        const std::string_view args[] = {"--check-token-file", path};
        const auto outcome = parseServiceOptions(args);
        // A usable file also gives no options: status 0 then means that the check passed, not that
        // the service may start.
        EXPECT_FALSE(outcome.options) << c.name;
        EXPECT_EQ(outcome.status, c.status) << c.name;
        const std::string expected =
            c.says == nullptr ? ""
                              : "tav_serial_service: token file " + path + ": " + c.says + "\n";
        // Compared as a whole, unlike the other error texts, so a usable file must produce no
        // output at all.
        EXPECT_EQ(outcome.text, expected) << c.name;
    }
}

// The check is a mode of its own: options beside it would silently go unused.
TEST(ServiceOptions, CheckTokenFileStandsAlone) {
    const struct {
        std::vector<std::string_view> args;
        const char* says;
    } cases[] = {
        {{"--check-token-file"}, "--check-token-file needs a value"},
        {{"--check-token-file", "t", "--no-auth"}, "--check-token-file takes no other argument"},
        {{"--listen", "::1", "--check-token-file", "t"},
         "--check-token-file takes no other argument"},
    };
    for (const auto& c : cases) {
        const auto outcome = parseServiceOptions(c.args);
        EXPECT_FALSE(outcome.options) << c.says;
        // Wrong usage gives 2, so a unit or script can tell it from the 1 of an unusable file.
        EXPECT_EQ(outcome.status, 2) << c.says;
        EXPECT_NE(outcome.text.find(c.says), std::string::npos) << outcome.text;
    }
}

}  // namespace
}  // namespace tav::service
