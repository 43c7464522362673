/*
 * Decides from the environment whether test mode is on, and appends time-stamped lines to a log
 * file. log() passes its text to appendLine(), which puts timeStamp() in front and turns each line
 * feed into CR LF. The line is then appended in a single buffered write.
 */
#include "TestHooks.h"

#include "Text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

namespace quorvale
{

bool TestHooks::shouldSkipNativeAlerts()
{
    // An unset or empty variable turns test mode off. Any other value must equal one of the three
    // spellings exactly, apart from letter case, so " true" with a leading blank is rejected.
    const char* value = std::getenv("QUORVALE_TEST_MODE");
    if (value == nullptr || *value == '\0')
        return false;
    const std::string v(value);
    return v == "1" || text::equalsIgnoringCase(v, "true") || text::equalsIgnoringCase(v, "yes");
}

void TestHooks::log(const std::string& text)
{
    appendLine(kLogPath, text);
}

std::string TestHooks::timeStamp()
{
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX reentrant form, so concurrent callers do not share the static
    // buffer that localtime uses.
    localtime_r(&now, &local);
    // tm_mon runs 0 to 11 and indexes the month names directly, and tm_year counts from 1900.
    // Minutes and seconds are padded to two digits while the day and hour are not, which gives "7
    // Mar 2025 9:04:05".
    return text::trim(fmt::format("{} {} {} {}:{:02}:{:02}", local.tm_mday,
                                  months[static_cast<std::size_t>(local.tm_mon)], local.tm_year + 1900,
                                  local.tm_hour, local.tm_min, local.tm_sec));
}

void TestHooks::appendLine(const std::filesystem::path& file, const std::string& text)
{
    std::string line = timeStamp() + " " + text + "\n";
    // Line feeds are written as CR LF.
    std::string bytes;
    bytes.reserve(line.size() + 4);
    for (const char c : line)
    {
        // Every '\n' gains a '\r' before it, including the one appended above, so each logged line
        // ends in CR LF.
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    // Binary append mode keeps the CR bytes exactly as built. When the file cannot be opened, the
    // line is dropped without any error.
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (out == nullptr)
        return;
    // One buffered write keeps the line in one piece when several processes append.
    std::setvbuf(out, nullptr, _IOFBF, 16384);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

} // namespace quorvale
