#include "ObLogV2/DefaultCfg/LineParts.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Utils/StringUtils.h"

namespace ObLogV2::LineParts {

namespace {

namespace pt = boost::posix_time;

constexpr int c_linesPerBreak = 4;

void TwoDigits(long value, char* out) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

bool IsBreak(wchar_t c) { return c == L'\n' || c == L'\r'; }

// Whether a byte is copied as it is: ASCII and no line break.
bool IsPlainByte(char c) { return static_cast<unsigned char>(c) < 0x80 && !IsBreak(c); }

constexpr std::uint64_t c_highBits = 0x8080808080808080u;

bool IsAscii(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        high |= w;
    }
    // The last bytes land in the lowest byte, whose top bit is one of the tested ones.
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & c_highBits) == 0;
}

// The length of the leading run of plain bytes. Eight bytes are tested at once: a line
// of the log is mostly such a run, and it is scanned on every record.
std::size_t PlainRunLength(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    // Non-zero exactly when some byte of the word is zero.
    const auto hasZeroByte = [](std::uint64_t w) { return (w - ones) & ~w & c_highBits; };
    const auto plainWord = [&](std::size_t at) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + at, 8);
        return ((w & c_highBits) | hasZeroByte(w ^ (ones * '\n')) | hasZeroByte(w ^ (ones * '\r'))) == 0;
    };
    std::size_t i = 0;
    while (i + 8 <= text.size() && plainWord(i)) i += 8;
    // Every whole word is plain: the last bytes are tested as the last eight, which overlap
    // the words already tested.
    if (i + 8 > text.size() && i != text.size() && i >= 8 && plainWord(text.size() - 8)) return text.size();
    while (i < text.size() && IsPlainByte(text[i])) ++i;
    return i;
}

template <class Str>
void AppendAscii(std::string_view ascii, Str& out) {
    out.append(ascii.begin(), ascii.end());
}

}  // namespace

void TimeColumn::Update(const pt::ptime& time) {
    const pt::time_duration tod = time.time_of_day();
    const auto date = time.date();
    TwoDigits(tod.hours(), m_clock);
    m_clock[2] = ':';
    TwoDigits(tod.minutes(), m_clock + 3);
    m_clock[5] = ':';
    TwoDigits(tod.seconds(), m_clock + 6);
    m_clock[8] = '.';
    m_date[0] = ' ';
    TwoDigits(static_cast<long>(date.month()), m_date + 1);
    m_date[3] = '/';
    TwoDigits(static_cast<long>(date.day()), m_date + 4);
}

void TimeColumn::Append(const pt::ptime& time, std::string& out) {
    if (time.is_special()) return;
    // Ticks since the epoch by plain subtraction: asking the time for its date would
    // work out the calendar on every record.
    static const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const std::int64_t ticks = (time - epoch).ticks();
    const std::int64_t perSecond = pt::time_duration::ticks_per_second();
    const std::int64_t second = ticks / perSecond - (ticks % perSecond < 0 ? 1 : 0);
    if (second != m_second) {
        Update(time);
        m_second = second;
    }
    const std::int64_t millis = (ticks - second * perSecond) * 1000 / perSecond;
    char column[sizeof m_clock + 3 + sizeof m_date];
    std::copy(std::begin(m_clock), std::end(m_clock), column);
    column[sizeof m_clock] = static_cast<char>('0' + millis / 100);
    column[sizeof m_clock + 1] = static_cast<char>('0' + millis / 10 % 10);
    column[sizeof m_clock + 2] = static_cast<char>('0' + millis % 10);
    std::copy(std::begin(m_date), std::end(m_date), column + sizeof m_clock + 3);
    out.append(column, sizeof column);
}

void TimeColumn::Append(const pt::ptime& time, std::wstring& out) {
    std::string narrow;
    Append(time, narrow);
    AppendAscii(narrow, out);
}

void AppendName(std::string_view name, std::string& out) {
    if (!IsAscii(name)) {
        out += Utils::WideToUtf8(Utils::Utf8ToWide(name));
        return;
    }
    out += name;
}

void AppendDecimal(std::uint64_t value, std::string& out) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, res.ptr);
}

void AppendDecimal(std::uint64_t value, std::wstring& out) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    AppendAscii(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)), out);
}

void ContinueLines(std::wstring_view text, std::wstring_view separator, std::wstring& out) {
    bool afterBreak = false;
    for (const wchar_t c : text) {
        if (!IsBreak(c)) {
            out += c;
            afterBreak = false;
        } else if (!afterBreak) {
            out += L'\n';
            for (int i = 0; i < c_linesPerBreak; ++i) out += separator;
            afterBreak = true;
        }
    }
}

void AppendText(std::wstring_view text, bool continueLines, std::string_view separator, std::string& out) {
    const std::size_t start = out.size();
    out.reserve(start + text.size());
    bool afterBreak = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of plain ASCII is copied in one go.
        std::size_t end = i;
        while (end < text.size() && static_cast<std::uint32_t>(text[end]) < 0x80 && !IsBreak(text[end])) ++end;
        if (end != i) {
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            std::transform(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end),
                           out.begin() + static_cast<std::ptrdiff_t>(at), [](wchar_t c) { return static_cast<char>(c); });
            afterBreak = false;
            i = end;
            continue;
        }
        const wchar_t c = text[i++];
        if (static_cast<std::uint32_t>(c) >= 0x80) {
            // Outside ASCII the encoder decides (surrogates, values past Unicode).
            out.resize(start);
            if (!continueLines) {
                out += Utils::WideToUtf8(text);
                return;
            }
            std::wstring continued;
            continued.reserve(text.size() + 16);
            ContinueLines(text, std::wstring(separator.begin(), separator.end()), continued);
            out += Utils::WideToUtf8(continued);
            return;
        }
        if (!continueLines) {
            out += static_cast<char>(c);
        } else if (!afterBreak) {
            out += '\n';
            for (int k = 0; k < c_linesPerBreak; ++k) out += separator;
            afterBreak = true;
        }
    }
}

bool AppendAsciiText(std::string_view text, bool continueLines, std::string_view separator, std::string& out) {
    const std::size_t start = out.size();
    bool afterBreak = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of plain ASCII is copied in one go.
        const std::size_t run = PlainRunLength(text.substr(i));
        if (run != 0) {
            out.append(text.data() + i, run);
            afterBreak = false;
            i += run;
            continue;
        }
        const char c = text[i++];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.resize(start);
            return false;
        }
        if (!continueLines) {
            out += c;
        } else if (!afterBreak) {
            out += '\n';
            for (int k = 0; k < c_linesPerBreak; ++k) out += separator;
            afterBreak = true;
        }
    }
    return true;
}

}  // namespace ObLogV2::LineParts
