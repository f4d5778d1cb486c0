#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

namespace ObLogV2::LineParts {

// The parts of a log line, appended as UTF-8 bytes that are exactly what the wide line
// encodes to: names are UTF-8 already, and only text outside ASCII takes the slow way
// through the wide form.

// The time column "HH:MM:SS.mmm MM/DD"; nothing for a special time. Everything but the
// milliseconds is kept from the previous call within the same second.
class TimeColumn {
public:
    void Append(const boost::posix_time::ptime& time, std::string& out);
    void Append(const boost::posix_time::ptime& time, std::wstring& out);

private:
    // Fills m_clock and m_date for the second of the time.
    void Update(const boost::posix_time::ptime& time);

    std::int64_t m_second = -1;  // seconds since the epoch of the cached parts
    char m_clock[9] = {};        // "HH:MM:SS."
    char m_date[6] = {};         // " MM/DD"
};

// A narrow name as the wide line would hold it (decoded from UTF-8, then encoded again).
void AppendName(std::string_view name, std::string& out);

void AppendDecimal(std::uint64_t value, std::string& out);
void AppendDecimal(std::uint64_t value, std::wstring& out);

// The text with every run of CR and LF turned into one "\n" followed by four separators,
// which puts the next line's text into the data column.
void ContinueLines(std::wstring_view text, std::wstring_view separator, std::wstring& out);
// The same (or the text as it is, without continueLines) encoded to UTF-8; the separator
// is ASCII.
void AppendText(std::wstring_view text, bool continueLines, std::string_view separator, std::string& out);
// The same for a text that came as UTF-8, when it is all ASCII (then the bytes are the
// same as through the wide form); false, with out unchanged, when it is not.
bool AppendAsciiText(std::string_view text, bool continueLines, std::string_view separator, std::string& out);

}  // namespace ObLogV2::LineParts
