#pragma once

#include "export/ExportReport.h"

#include <cstdlib>
#include <ctime>

namespace quorvale::testing
{

// A wall-clock time given in UTC; the process's local time zone is set to UTC so that the report's
// local-time stamps read the same figures.
inline WallClock::time_point utcTime(int year, int month, int day, int hour, int minute)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 30;
    return WallClock::from_time_t(::timegm(&tm));
}

} // namespace quorvale::testing
