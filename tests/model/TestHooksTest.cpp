/*
 * Checks the test-mode hooks: an environment switch that tells the app to skip native alerts, and
 * a log that appends time-stamped CRLF lines to a file. Each test sets up its own environment or
 * temporary folder; the last one writes to the fixed log path.
 */
#include "model/TestHooks.h"

#include "model/Text.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

using namespace quorvale;
using quorvale::testing::readFile;
using quorvale::testing::TempDir;

TEST(TestHooks, OnlyTrueValuesEnableTheHook)
{
    struct Case
    {
        const char* value;
        bool expected;
    };
    // Only "1" and any casing of "true" or "yes" turn the hook on; "on", "11" and the empty string
    // do not.
    const Case cases[] = {{"1", true},      {"TRUE", true}, {"Yes", true}, {"true", true}, {"0", false},
                          {"false", false}, {"on", false},  {"", false},   {"11", false}};
    for (const auto& c : cases)
    {
        ::setenv("QUORVALE_TEST_MODE", c.value, 1);
        EXPECT_EQ(TestHooks::shouldSkipNativeAlerts(), c.expected) << c.value;
    }
    ::unsetenv("QUORVALE_TEST_MODE");
    EXPECT_FALSE(TestHooks::shouldSkipNativeAlerts());
}

TEST(TestHooks, LinesAreTimeStampedInOrderWithCrLf)
{
    TempDir dir;
    const auto log = dir / "test.log";
    TestHooks::appendLine(log, "alert:first");
    TestHooks::appendLine(log, "alert:second");
    const auto content = readFile(log);
    // Each line is a day, three-letter month, year and clock time, then the text and CRLF; the
    // anchors make sure the file holds nothing else and that the first call's line comes first.
    const std::regex line(R"(^\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} alert:first\r\n)"
                          R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} alert:second\r\n$)");
    EXPECT_TRUE(std::regex_match(content, line)) << content;
}

TEST(TestHooks, UnwritableLocationIsIgnored)
{
    TempDir dir;
    EXPECT_NO_THROW(TestHooks::appendLine(dir / "missing-folder/sub/test.log", "x"));
    // A missing parent folder is not created, and the write is silently dropped.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

TEST(TestHooks, LogWritesToTheFixedFile)
{
    // The process id makes the tag unique to this run, because the fixed log file may already hold
    // lines from earlier runs.
    const std::string tag = "alert:unit-test-" + std::to_string(::getpid());
    TestHooks::log(tag);
    EXPECT_NE(readFile(TestHooks::kLogPath).find(tag + "\r\n"), std::string::npos);
}
