#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Utils {

// An ISO 8601 date and time with a zone designator, as UTC: "2017-08-24T06:41:15Z",
// "2017-08-21T14:25:07.407+0200", "-02", "-02:30" (U+2212 accepted as the minus sign).
// Anything else, a time without zone included, and an instant outside the calendar
// (1400-01-01 to 9999-12-31 UTC) give not-a-date-time; never throws.
boost::posix_time::ptime ParseIsoDateTime(const std::wstring& text);

}  // namespace Utils
