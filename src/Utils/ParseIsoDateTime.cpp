#include "Utils/ParseIsoDateTime.h"

#include <exception>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Utils {

namespace {

using boost::posix_time::ptime;

constexpr wchar_t c_minusSign = 0x2212;

bool IsSign(wchar_t c) { return c == L'+' || c == L'-' || c == c_minusSign; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Matches a pattern where 'd' stands for one decimal digit and any other character for
// itself.
bool Matches(std::wstring_view text, std::wstring_view pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == L'd' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
    }
    return true;
}

int Number(std::wstring_view digits) {
    int value = 0;
    for (wchar_t c : digits) value = value * 10 + (c - L'0');
    return value;
}

// "hh:mm" or "hh:mm:ss" with an optional fraction of up to nine digits. The library
// reads the time as a duration, so out-of-range fields would roll over: refuse them.
bool IsTimeText(std::wstring_view time) {
    if (time.size() < 5 || !Matches(time.substr(0, 5), L"dd:dd")) return false;
    if (Number(time.substr(0, 2)) > 23 || Number(time.substr(3, 2)) > 59) return false;
    if (time.size() == 5) return true;
    if (time.size() < 8 || !Matches(time.substr(5, 3), L":dd") || Number(time.substr(6, 2)) > 59) return false;
    if (time.size() == 8) return true;
    const std::wstring_view fraction = time.substr(9);
    if (time[8] != L'.' || fraction.empty() || fraction.size() > 9) return false;
    for (wchar_t c : fraction)
        if (!IsDigit(c)) return false;
    return true;
}

// "+hh", "+hhmm" or "+hh:mm" (any of the three signs); the offset east of UTC.
bool ParseOffset(std::wstring_view text, boost::posix_time::time_duration& offset) {
    const std::wstring_view body = text.substr(1);
    int hours = 0, minutes = 0;
    if (Matches(body, L"dd")) {
        hours = Number(body);
    } else if (Matches(body, L"dddd")) {
        hours = Number(body.substr(0, 2));
        minutes = Number(body.substr(2, 2));
    } else if (Matches(body, L"dd:dd")) {
        hours = Number(body.substr(0, 2));
        minutes = Number(body.substr(3, 2));
    } else {
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    offset = boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes);
    if (text[0] != L'+') offset = -offset;
    return true;
}

}  // namespace

ptime ParseIsoDateTime(const std::wstring& text) {
    const ptime invalid(boost::posix_time::not_a_date_time);
    const std::size_t tPos = text.find(L'T');
    if (tPos == std::wstring::npos) return invalid;

    const std::size_t zPos = text.rfind(L'Z');
    std::size_t signPos = std::wstring::npos;
    for (std::size_t i = tPos + 1; i < text.size(); ++i) {
        if (IsSign(text[i])) {
            signPos = i;
            break;
        }
    }

    std::size_t timeEnd = 0;
    if (zPos != std::wstring::npos) {
        // "Z" ends the text, after the "T", and stands alone as the zone.
        if (zPos < tPos || zPos + 1 != text.size() || signPos != std::wstring::npos) return invalid;
        timeEnd = zPos;
    } else if (signPos != std::wstring::npos) {
        timeEnd = signPos;
    } else {
        return invalid;  // no zone: a local time of unknown offset
    }

    const std::wstring_view all(text);
    const std::wstring_view date = all.substr(0, tPos);
    const std::wstring_view time = all.substr(tPos + 1, timeEnd - tPos - 1);
    if (!Matches(date, L"dddd-dd-dd") || !IsTimeText(time)) return invalid;

    boost::posix_time::time_duration offset;
    if (signPos != std::wstring::npos && !ParseOffset(all.substr(signPos), offset)) return invalid;

    try {
        // Only ASCII digits and separators are left, so narrowing is exact.
        std::string narrow;
        narrow.reserve(date.size() + 1 + time.size());
        for (wchar_t c : date) narrow += static_cast<char>(c);
        narrow += ' ';
        for (wchar_t c : time) narrow += static_cast<char>(c);
        const ptime local = boost::posix_time::time_from_string(narrow);
        if (local.is_special()) return invalid;
        // The offset can carry a time written at the calendar's first or last day out of
        // it; such a time would throw on every later use of its date.
        const ptime utc = local - offset;
        const ptime first(boost::posix_time::min_date_time);
        const ptime last(boost::posix_time::max_date_time);
        if (utc < first || utc > last) return invalid;
        return utc;
    } catch (const std::exception&) {
        // A month 13, a day 32, an hour 25...
        return invalid;
    }
}

}  // namespace Utils
