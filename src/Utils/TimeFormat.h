#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <locale>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Utils {

// A source of the current local time, so that what stamps "now" can be tested with a
// fixed clock.
using LocalTimeClock = std::function<boost::posix_time::ptime()>;
boost::posix_time::ptime LocalTimeSeconds();       // whole seconds
boost::posix_time::ptime LocalTimeMicroseconds();  // microsecond clock

// The time through a time facet with the format (strftime flags plus boost's own, such
// as "%f"); empty for a special time (not-a-date-time, infinities).
std::wstring FormatTime(const std::wstring& format, const boost::posix_time::ptime& time);
std::string FormatTime(const std::string& format, const boost::posix_time::ptime& time);

// The time column of logs, with its facets built once:
// time-only form "14:07:09.123 03/05", full form "2024-03-05 14:07:09.123 03/05/2024".
class TimeFormatter {
public:
    explicit TimeFormatter(bool timeOnly);
    // Empty for a special time.
    std::wstring Format(const boost::posix_time::ptime& time) const;

private:
    std::locale m_timeOfDay;
    std::locale m_date;
    std::locale m_fraction;
};

// "Tue, 27 Aug 2019 21:14:53 GMT" as written (no zone conversion); not-a-date-time for
// anything else. Never throws.
boost::posix_time::ptime ParseRfc1123Time(const std::wstring& text);
inline boost::posix_time::ptime ParseRfc1123DateTime(const std::wstring& text) { return ParseRfc1123Time(text); }

// Whole milliseconds from the point to now (or to the given now), cut toward zero.
std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since);
std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now);

}  // namespace Utils
