/*
 * Checks the logger from two sides: a format string compiled into a LogFormat and rendered from
 * one fixed record, and the process-wide logger writing to a string stream. The format tests need
 * no set-up, because compile gives either a usable format or nothing. The LoggerTest ones share
 * global state, so the fixture points the stream at its own buffer before a test and puts the
 * stream and the default settings back after it. Within such a test, configure comes first, then
 * the logging calls, then the comparison with the buffer.
 */
#include "log/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <regex>
#include <sstream>

#include "log/log_format.h"

namespace tav::log {
namespace {

Record sampleRecord() {
    Record r;
    r.levelno = WARNING;
    r.levelname = "WARNING";
    r.message = "hello";
    r.filename = "port.cpp";
    r.module = "port";
    r.funcName = "Open";
    r.lineno = 42;
    r.created = 1700000000.25;
    r.msecs = 250;
    r.process = 1234;
    return r;
}

// A format that must compile, and the exact text it gives for sampleRecord().
struct FormatCase {
    const char* format;
    std::string expected;
};

class LogFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormatTest, RendersFields) {
    const auto format = LogFormat::compile(GetParam().format);
    ASSERT_TRUE(format.has_value()) << GetParam().format;
    EXPECT_EQ(format->render(sampleRecord()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormatTest,
    ::testing::Values(FormatCase{"%(levelname)-8s|%(message)s", "WARNING |hello"},
                      FormatCase{"%(levelname)10s", "   WARNING"},
                      FormatCase{"%(levelname).4s", "WARN"},
                      FormatCase{"%(levelno)d %(lineno)05d", "30 00042"},
                      FormatCase{"%(filename)s:%(funcName)s:%(module)s", "port.cpp:Open:port"},
                      FormatCase{"%(msecs)03d %(msecs)s", "250 250.0"},
                      FormatCase{"%(created).2f", "1700000000.25"},
                      FormatCase{"%(process)d %% done", "1234 % done"},
                      FormatCase{"%(name)s", "root"}, FormatCase{"plain text", "plain text"},
                      FormatCase{"%(levelname)1000s", std::string(993, ' ') + "WARNING"}));

// Refusal happens at compile time, so a bad format never gets as far as a record. The list covers
// unknown fields, missing or unfinished conversions, a bare percent sign, conversions that don't
// suit the field's type, and widths or precisions from 1001 up to numbers too long for an integer.
TEST(LogFormat, RefusesWhatItCannotHonour) {
    for (const char* bad : {"%(nosuchfield)s", "%(message)", "%(message", "%s", "100%",
                            "%(message)q", "%(message)d", "%(levelname)f",
                            // Widths that would make one record take gigabytes.
                            "%(message)1001s", "%(message).1001s", "%(message)2000000000s",
                            "%(message)99999999999999999999s", "%(created)5.2000000000f"}) {
        EXPECT_FALSE(LogFormat::compile(bad).has_value()) << bad;
    }
}

// The date and hour depend on the machine's time zone, so only their shape is matched; the 250
// comes from the record.
TEST(LogFormat, AsctimeIsLocalDateTimeWithMilliseconds) {
    const auto format = LogFormat::compile("[%(asctime)s]");
    ASSERT_TRUE(format);
    const std::string line = format->render(sampleRecord());
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,250\])")))
        << line;
}

// FATAL and WARN are second names for CRITICAL and WARNING. Case matters: debug in small letters
// is no level.
TEST(LevelNames, AcceptsTheListedNamesOnly) {
    EXPECT_EQ(levelFromName("FATAL"), CRITICAL);
    EXPECT_EQ(levelFromName("WARN"), WARNING);
    EXPECT_EQ(levelFromName("NOTSET"), NOTSET);
    EXPECT_FALSE(levelFromName("verbose").has_value());
    EXPECT_FALSE(levelFromName("debug").has_value());
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override { setStreamForTesting(&out); }
    // The stream must be detached before the buffer it points to is destroyed with the fixture,
    // and the settings would otherwise carry over into the next test.
    void TearDown() override {
        setStreamForTesting(nullptr);
        ASSERT_FALSE(configure(Settings{}).has_value());
    }
    std::ostringstream out;
};

// Another process's lines go out as they are, whatever the level here; only
// those whose level was said reach the observer.
TEST_F(LoggerTest, FormattedLinesOfAnotherProcess) {
    // The default level is ERROR, which would hide a DEBUG message logged here; the line below
    // still goes out.
    ASSERT_FALSE(configure(Settings{}).has_value());
    std::vector<std::pair<int, std::string>> told;
    setObserver([&](int level, std::string_view message) { told.emplace_back(level, message); });
    writeFormatted(DEBUG, "DEBUG from afar\n", "from afar");
    writeFormatted("  its next line\n");
    writeFormatted(CRITICAL, "CRITICAL gone\n", "gone");
    // The observer holds a reference to a local vector, so it is removed before that vector goes
    // out of scope.
    setObserver({});
    EXPECT_EQ(out.str(), "DEBUG from afar\n  its next line\nCRITICAL gone\n");
    EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{{DEBUG, "from afar"},
                                                              {CRITICAL, "gone"}}));
}

TEST_F(LoggerTest, DefaultFormatAndLevelFilter) {
    ASSERT_FALSE(configure(Settings{}).has_value());
    info("hidden at ERROR");
    critical("Connect port fail");
    EXPECT_TRUE(std::regex_match(
        out.str(),
        std::regex(R"(CRITICAL \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\]  Connect port fail\n)")))
        << out.str();
}

TEST_F(LoggerTest, RejectedSettingsChangeNothing) {
    Settings ok;
    ok.level = INFO;
    ok.format = "%(message)s";
    ASSERT_FALSE(configure(ok).has_value());
    Settings bad_format = ok;
    bad_format.format = "%(bogus)s";
    EXPECT_TRUE(configure(bad_format).has_value());
    Settings bad_file = ok;
    bad_file.filename = "/nonexistent-dir/x/log.txt";
    // The format in this copy is valid; the open fails because the directory does not exist.
    EXPECT_TRUE(configure(bad_file).has_value());
    // At the default level this INFO line would be hidden, and in the default format it would
    // carry a time, so the exact text proves that both earlier settings survived the two refusals.
    info("still configured");
    EXPECT_EQ(out.str(), "still configured\n");
}

TEST_F(LoggerTest, RecordsCarryTheCallSite) {
    Settings settings;
    settings.level = DEBUG;
    settings.format = "%(filename)s %(funcName)s %(lineno)d";
    ASSERT_FALSE(configure(settings).has_value());
    // The debug call has to stay on the very next line, or the expected number is wrong.
    const int line = __LINE__ + 1;
    debug("x");
    EXPECT_EQ(out.str(), "logging_test.cpp TestBody " + std::to_string(line) + "\n");
}

}  // namespace
}  // namespace tav::log
