/*
 * Gets the message and the full date out of a record's stored text. The time field goes through a
 * small parser, which gives a time stamp in a placeholder year; GetDateTime then keeps its month,
 * day and time of day and looks for the year, going back from the reading day. The parser reports
 * bad text as not-a-date-time, which GetDateTime asserts against.
 */
#include <string_view>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/Utils/LogReader.h"
#include "Utils/TimeFormat.h"

namespace ObLogV2::LogReader {

namespace {

namespace bg = boost::gregorian;
namespace bpt = boost::posix_time;

// A leap year, so that "02/29" parses; only month and day are taken from it.
constexpr int c_parseYear = 2000;
// Leap years are at most eight years apart.
constexpr int c_maxYearsBack = 8;

// A cursor over the text: each helper moves m_pos past what it accepts, so the order of the calls
// is the grammar. Parse starts where the cursor stands, hence one call per object, and the text
// must outlive the parser, which holds only a view.
class TimeFieldParser {
public:
    explicit TimeFieldParser(std::string_view text) : m_text(text) {}

    // "HH:MM:SS[.fraction] MM/DD", blanks around it allowed; not-a-date-time otherwise.
    bpt::ptime Parse() {
        SkipBlanks();
        int hours = 0, minutes = 0, secs = 0, month = 0, day = 0;
        long fractionUs = 0;
        if (!Number(hours) || !Expect(':') || !Number(minutes) || !Expect(':') || !Number(secs)) return {};
        if (Expect('.') && !Fraction(fractionUs)) return {};
        // Unlike the blanks at both ends, this gap is required. It also turns away "12:30:455",
        // where Number stops after two digits and a digit follows instead of a blank.
        if (!SkipBlanks()) return {};
        if (!Number(month) || !Expect('/') || !Number(day)) return {};
        SkipBlanks();
        if (m_pos != m_text.size()) return {};

        // Checked before anything is built: hour 24 would roll over into the next day, and the
        // date constructor throws on a day that the month lacks.
        if (hours > 23 || minutes > 59 || secs > 59) return {};
        if (month < 1 || month > 12) return {};
        if (day < 1 || day > bg::gregorian_calendar::end_of_month_day(c_parseYear, month)) return {};
        return bpt::ptime(bg::date(c_parseYear, month, day),
                          bpt::hours(hours) + bpt::minutes(minutes) + bpt::seconds(secs) +
                              bpt::microseconds(fractionUs));
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool SkipBlanks() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
        return m_pos != start;
    }

    bool Expect(char c) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c) return false;
        ++m_pos;
        return true;
    }

    // One or two digits.
    bool Number(int& value) {
        value = 0;
        std::size_t digits = 0;
        while (digits < 2 && m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            value = value * 10 + (m_text[m_pos++] - '0');
            ++digits;
        }
        return digits > 0;
    }

    // At least one digit; precision beyond microseconds is dropped.
    bool Fraction(long& microseconds) {
        microseconds = 0;
        std::size_t digits = 0;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            // Digits after the sixth are passed over but not added, which also keeps a long
            // fraction from overflowing: ".1234567" gives 123456.
            if (digits < 6) microseconds = microseconds * 10 + (m_text[m_pos] - '0');
            ++m_pos;
            ++digits;
        }
        // Scales a short fraction up to microseconds: ".5" leaves 5 here, and five more steps make
        // it 500000.
        for (std::size_t i = digits; i < 6; ++i) microseconds *= 10;
        return digits > 0;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::wstring Line::GetText() const {
    const std::size_t bar = m_text.rfind(L'|');
    if (bar == std::wstring::npos) return {};
    return m_text.substr(bar + 1);
}

bpt::ptime Line::GetDateTime() const { return GetDateTime(Utils::LocalTimeSeconds().date()); }

bpt::ptime Line::GetDateTime(const bg::date& readDay) const {
    ESS_ASSERT(!readDay.is_special());
    const bpt::ptime logDateTime = TimeFieldParser(m_time).Parse();
    ESS_ASSERT(!logDateTime.is_not_a_date_time());

    const bg::date parsedDay = logDateTime.date();
    const int month = parsedDay.month();
    const int day = parsedDay.day();
    const bg::date latest = readDay + bg::days(1);
    const int readYear = readDay.year();
    // Read on 2025-05-10, "05/11" is within the day of slack and stays in 2025, while "05/12" goes
    // to 2024.
    for (int year = readYear; year >= readYear - c_maxYearsBack; --year) {
        // Skips years without this day before the date constructor can throw: "02/29" read in
        // March 2025 passes over 2025 and takes 2024.
        if (day > bg::gregorian_calendar::end_of_month_day(year, month)) continue;
        const bg::date candidate(year, month, day);
        if (candidate <= latest) return bpt::ptime(candidate, logDateTime.time_of_day());
    }
    // Only "02/29" is missing from some years; any other day is found in the year before the
    // reading year at the latest.
    ESS_HALT(L"No year for the log record day");
}

}  // namespace ObLogV2::LogReader
