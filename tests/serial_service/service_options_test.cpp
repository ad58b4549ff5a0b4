#include <gtest/gtest.h>

#include "service_options.h"

namespace tav::service {
namespace {

OptionsOutcome parse(std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> list(args);
    return parseServiceOptions(list);
}

TEST(ServiceOptions, DefaultsListenOnLoopbackOnly) {
    const auto outcome = parse({});
    ASSERT_TRUE(outcome.options);
    EXPECT_EQ(outcome.options->address, "127.0.0.1");
    EXPECT_EQ(outcome.options->port, DEFAULT_SERVICE_PORT);
    EXPECT_TRUE(outcome.options->allowed.empty());
    EXPECT_EQ(outcome.options->logLevel, log::INFO);
}

TEST(ServiceOptions, ValuesAndRepeatedAllows) {
    const auto outcome = parse({"--listen", "0.0.0.0", "--port", "0", "--allow", "/dev/pts/3",
                                "--allow", "/dev/pts/4", "--log-level", "DEBUG"});
    ASSERT_TRUE(outcome.options);
    EXPECT_EQ(outcome.options->address, "0.0.0.0");
    EXPECT_EQ(outcome.options->port, 0);
    EXPECT_EQ(outcome.options->allowed, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/4"}));
    EXPECT_EQ(outcome.options->logLevel, log::DEBUG);
}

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
    };
    for (const auto& c : cases) {
        const auto outcome = parseServiceOptions(c.args);
        EXPECT_FALSE(outcome.options) << c.says;
        EXPECT_EQ(outcome.status, c.status) << c.says;
        EXPECT_NE(outcome.text.find(c.says), std::string::npos) << outcome.text;
    }
}

}  // namespace
}  // namespace tav::service
