/*
 * Pins down the exact text of the time formatters, the strict parsing of RFC 1123 dates and the
 * cutting of elapsed time to milliseconds. Special times such as infinity format to empty text
 * instead of failing, and bad input parses to not_a_date_time, so callers have to test for that
 * value. Sub-second parts are cut, not rounded, in the log column and in elapsed time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Utils/TimeFormat.h"

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

// 5 March 2024, 14:07:09.123456.
const pt::ptime c_time(gr::date(2024, 3, 5), pt::hours(14) + pt::minutes(7) + pt::seconds(9) + pt::microseconds(123456));

TEST(FormatTime, TheProgramsFormats) {
    const pt::ptime whole(gr::date(2024, 3, 5), pt::time_duration(14, 7, 9));
    EXPECT_EQ(Utils::FormatTime(std::string("%d.%m %H:%M:%S"), whole), "05.03 14:07:09");
    EXPECT_EQ(Utils::FormatTime(std::string("%Y-%m-%d %H:%M:%S"), whole), "2024-03-05 14:07:09");
    EXPECT_EQ(Utils::FormatTime(std::wstring(L"%y%m%d-%H%M%S"), whole), L"240305-140709");
    EXPECT_EQ(Utils::FormatTime(std::wstring(L"log_%y%m%d_%H%M%S"), whole), L"log_240305_140709");
    // %f prints the fraction with six digits, so 123456 microseconds appear in full; without it
    // the fraction is dropped, as the next line shows.
    EXPECT_EQ(Utils::FormatTime(std::wstring(L"%H:%M:%S.%f"), c_time), L"14:07:09.123456");
    EXPECT_EQ(Utils::FormatTime(std::wstring(L"%H:%M:%S"), c_time), L"14:07:09");
}

TEST(FormatTime, SpecialTimesGiveEmptyText) {
    for (const pt::ptime t : {pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin), pt::ptime(pt::neg_infin)}) {
        EXPECT_EQ(Utils::FormatTime(std::string("%d.%m %H:%M:%S"), t), "");
        EXPECT_EQ(Utils::FormatTime(std::wstring(L"%H:%M:%S"), t), L"");
        EXPECT_EQ(Utils::TimeFormatter(false).Format(t), L"");
    }
}

TEST(TimeFormatter, LogColumnKeepsMillisecondsAndRepeatsTheDate) {
    const Utils::TimeFormatter timeOnly(true);
    const Utils::TimeFormatter full(false);
    // The log column has three fraction digits, so 123456 microseconds become .123. The date is
    // repeated as month/day after the time, with the year only in the full form.
    EXPECT_EQ(timeOnly.Format(c_time), L"14:07:09.123 03/05");
    EXPECT_EQ(full.Format(c_time), L"2024-03-05 14:07:09.123 03/05/2024");

    const pt::ptime zeroFraction(gr::date(2024, 12, 31), pt::time_duration(23, 59, 59));
    EXPECT_EQ(timeOnly.Format(zeroFraction), L"23:59:59.000 12/31");
    // Rounding 999999 microseconds to milliseconds would carry into 2025-01-01 00:00:00, so
    // cutting also keeps the date right.
    const pt::ptime almostNext = zeroFraction + pt::microseconds(999999);
    EXPECT_EQ(full.Format(almostNext), L"2024-12-31 23:59:59.999 12/31/2024");  // cut, not rounded
}

TEST(ParseRfc1123Time, ValidTexts) {
    struct Case {
        const wchar_t* text;
        pt::ptime expected;
    };
    const Case cases[] = {
        {L"Tue, 27 Aug 2019 21:14:53 GMT", pt::ptime(gr::date(2019, 8, 27), pt::time_duration(21, 14, 53))},
        {L"Thu, 01 Jan 1970 00:00:00 GMT", pt::ptime(gr::date(1970, 1, 1))},
        {L"Thu, 29 Feb 2024 23:59:59 GMT", pt::ptime(gr::date(2024, 2, 29), pt::time_duration(23, 59, 59))},
        // The weekday is not checked against the date: the time is taken as written.
        {L"Mon, 27 Aug 2019 21:14:53 GMT", pt::ptime(gr::date(2019, 8, 27), pt::time_duration(21, 14, 53))},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::ParseRfc1123Time(c.text), c.expected) << c.text;
    EXPECT_EQ(Utils::ParseRfc1123DateTime(cases[0].text), cases[0].expected);
}

TEST(ParseRfc1123Time, MalformedTextsGiveNotADateTime) {
    // The layout is fixed: two-digit day, four-digit year, no leading or trailing characters, and
    // GMT at the end. Numbers are range-checked too, so second 60 and hour 24 are refused.
    const wchar_t* cases[] = {
        L"",
        L"jklsdfsdfsdfl wer ;we;kle ksd",
        L"Tue, 27 Aug 2019 21:14:53",      // no zone
        L"Tue, 27 Aug 2019 21:14:53 UTC",  // another zone
        L"Tue, 27 Aug 2019 21:14:53 GMTx",
        L" Tue, 27 Aug 2019 21:14:53 GMT",
        L"Tue 27 Aug 2019 21:14:53 GMT",
        L"Tue, 7 Aug 2019 21:14:53 GMT",
        L"Tue, 27 Aug 19 21:14:53 GMT",
        L"Tue, 27 Foo 2019 21:14:53 GMT",
        L"Tue, 32 Aug 2019 21:14:53 GMT",
        L"Fri, 29 Feb 2019 21:14:53 GMT",  // not a leap year
        L"Tue, 27 Aug 2019 24:00:00 GMT",
        L"Tue, 27 Aug 2019 25:14:53 GMT",  // the library alone would roll this into the next day
        L"Tue, 27 Aug 2019 21:61:00 GMT",
        L"Tue, 27 Aug 2019 21:14:60 GMT",
        L"Tue, 27 Aug 2019 2a:14:53 GMT",
        L"Tue, 27 Aug 2019 21:14:53 GMT\u00e9",
    };
    for (const wchar_t* text : cases) EXPECT_TRUE(Utils::ParseRfc1123Time(text).is_not_a_date_time()) << text;
}

TEST(ElapsedMs, WholeMillisecondsCutTowardZero) {
    using namespace std::chrono;
    const steady_clock::time_point start{seconds(100)};
    struct Case {
        nanoseconds later;
        std::int64_t expected;
    };
    // Cutting toward zero shows on both sides: 1900 microseconds give 1, and -1900 give -1, where
    // rounding down would give -2.
    const Case cases[] = {{microseconds(1900), 1}, {nanoseconds(999999), 0}, {milliseconds(0), 0},
                          {milliseconds(2500), 2500}, {-microseconds(1900), -1}};
    for (const auto& c : cases) EXPECT_EQ(Utils::ElapsedMs(start, start + c.later), c.expected) << c.later.count();

    const auto now = steady_clock::now();
    // The one-argument form measures up to the present, and a steady clock never runs backwards.
    EXPECT_GE(Utils::ElapsedMs(now), 0);
}

}  // namespace
