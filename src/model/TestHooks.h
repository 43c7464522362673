#pragma once

#include <filesystem>
#include <string>

namespace quorvale
{

// Lets automated runs replace selected modal alerts by a line in a log file. Enabled when the
// environment variable QUORVALE_TEST_MODE is "1", "true" or "yes" (letter case ignored).
struct TestHooks
{
    static constexpr const char* kLogPath = "/tmp/quorvale-test.log";

    // Reads the environment on every call.
    static bool shouldSkipNativeAlerts();
    // Appends one time-stamped line to the test log; silently does nothing when it cannot.
    static void log(const std::string& text);
    // Appends "<time stamp> <text>" and CR LF to `file`, creating it when missing.
    static void appendLine(const std::filesystem::path& file, const std::string& text);
    // "7 Mar 2025 9:04:05" for the current local time.
    static std::string timeStamp();
};

} // namespace quorvale
