/*
 * Turns times into text through boost date-time facets and reads RFC 1123 text back into a time.
 * Both directions start from the classic locale, so the result does not follow the global one.
 * FormatTime builds its facet when called, while TimeFormatter keeps three locales ready and
 * switches between them. Parsing checks the layout first and hands the text to boost only when it
 * fits.
 */
#include "Utils/TimeFormat.h"

#include <cctype>
#include <exception>
#include <sstream>
#include <string_view>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Utils/StringUtils.h"

namespace pt = boost::posix_time;

namespace Utils {

namespace {

template <class Char>
std::basic_string<Char> FormatWithFacet(const std::basic_string<Char>& format, const pt::ptime& time) {
    using Facet = boost::date_time::time_facet<pt::ptime, Char>;
    std::basic_ostringstream<Char> out;
    if (time.is_special()) return {};
    // The locale owns the facet and deletes it with its last copy, so this new needs no delete.
    out.imbue(std::locale(std::locale::classic(), new Facet(format.c_str())));
    out << time;
    return out.str();
}

std::locale WideTimeLocale(const wchar_t* format) {
    return std::locale(std::locale::classic(), new pt::wtime_facet(format));
}

// Both positions must hold digits: "21" gives 2 * 10 + 1 = 21.
int TwoDigits(std::string_view text, std::size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); }

// The fixed layout "Www, DD Mmm YYYY HH:MM:SS GMT" with a valid time of day. The names
// and the date itself are left to the date-time library, which is lax about the rest:
// it ignores what follows the seconds and rolls hour 25 into the next day.
bool HasRfc1123Layout(std::string_view text) {
    constexpr std::string_view layout = "AAA, 00 AAA 0000 00:00:00 GMT";  // A letter, 0 digit
    // Checked first, so that the loop and the fixed offsets below stay inside the text.
    if (text.size() != layout.size()) return false;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // isalpha and isdigit need a value in the unsigned char range, and a plain char may be
        // negative.
        const auto c = static_cast<unsigned char>(text[i]);
        const bool ok = layout[i] == 'A' ? std::isalpha(c) != 0 : layout[i] == '0' ? std::isdigit(c) != 0 : text[i] == layout[i];
        if (!ok) return false;
    }
    // Hour, minute and second begin at offsets 17, 20 and 23, which the loop has proved to be
    // digits. "21:14:53" passes; a second of 60 is refused.
    return TwoDigits(text, 17) <= 23 && TwoDigits(text, 20) <= 59 && TwoDigits(text, 23) <= 59;
}

}  // namespace

pt::ptime LocalTimeSeconds() { return pt::second_clock::local_time(); }

pt::ptime LocalTimeMicroseconds() { return pt::microsec_clock::local_time(); }

std::wstring FormatTime(const std::wstring& format, const pt::ptime& time) { return FormatWithFacet(format, time); }

std::string FormatTime(const std::string& format, const pt::ptime& time) { return FormatWithFacet(format, time); }

TimeFormatter::TimeFormatter(bool timeOnly)
    : m_timeOfDay(WideTimeLocale(timeOnly ? L"%H:%M:%S" : L"%Y-%m-%d %H:%M:%S")),
      m_date(WideTimeLocale(timeOnly ? L"%m/%d" : L"%m/%d/%Y")),
      m_fraction(WideTimeLocale(L"%f")) {}

std::wstring TimeFormatter::Format(const pt::ptime& time) const {
    if (time.is_special()) return {};
    std::wostringstream out;
    out.imbue(m_timeOfDay);
    out << time;
    std::wostringstream fraction;
    fraction.imbue(m_fraction);
    fraction << time;
    const std::wstring digits = fraction.str();
    // Cuts instead of rounding: the fraction 123987 is written as .123.
    if (!digits.empty()) out << L'.' << digits.substr(0, 3);
    // The new locale affects only what is written from here on; the time of day already in the
    // stream stays.
    out.imbue(m_date);
    out << L' ' << time;
    return out.str();
}

pt::ptime ParseRfc1123Time(const std::wstring& text) {
    pt::ptime result(boost::posix_time::not_a_date_time);
    const std::string narrow = WideToAnsi(text);
    if (!HasRfc1123Layout(narrow)) return result;
    try {
        std::istringstream in(narrow);
        in.imbue(std::locale(std::locale::classic(), new pt::time_input_facet("%a, %d %b %Y %H:%M:%S GMT")));
        in >> result;
        // A failed read is answered with a fresh not-a-date-time, so nothing depends on what the
        // stream left in result.
        if (in.fail()) return pt::ptime(boost::posix_time::not_a_date_time);
    } catch (const std::exception&) {
        return pt::ptime(boost::posix_time::not_a_date_time);
    }
    return result;
}

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return ElapsedMs(since, std::chrono::steady_clock::now());
}

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    // A now earlier than since gives a negative count: 1.9 ms earlier gives -1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace Utils
