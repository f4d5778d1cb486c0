#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

#include "ObLogV2/ObLogTextV2.h"
#include "Platform/ThreadId.h"

namespace ObLogV2 {

class ILogRoot;

// One log record, built on the writing thread; the root copies it only to defer it. A
// record is used by one thread at a time.
class LogRecord {
public:
    // The text is trimmed by the root unless noTrim; time and thread are the caller's.
    LogRecord(ILogRoot& root, short level, std::string_view tag, bool noTrim, std::string_view path,
              std::wstring text);
    // The same with a UTF-8 text (a narrow message), kept as it is: formatters that make
    // UTF-8 lines take it without a detour through the wide form.
    LogRecord(ILogRoot& root, short level, std::string_view tag, bool noTrim, std::string_view path,
              std::string_view utf8Text);

    // The message text; a UTF-8 text is decoded on the first call.
    const std::wstring& Text() const;
    // The text as it came when that was UTF-8; nothing for a wide text.
    std::optional<std::string_view> Utf8Text() const {
        if (!m_isUtf8) return std::nullopt;
        return m_utf8.View();
    }
    // Appends an ASCII text to the message.
    void AppendToText(std::string_view ascii);

    short m_level = 0;
    std::string m_tag;
    std::string m_path;
    boost::posix_time::ptime m_time;  // local time, microseconds
    Platform::ThreadId m_threadId = 0;
    std::string m_threadName;  // empty when the thread has no registered name

private:
    InlineText m_utf8;            // the text, when it came as UTF-8
    mutable std::wstring m_text;  // the text, when it came wide or once Text() decoded it
    bool m_isUtf8 = false;
    mutable bool m_wideReady = true;  // m_text holds the text
};

// The calling thread's registered name, remembered per thread once it is known.
const std::string& CurrentThreadName();

// The local time now, in microseconds: what boost's microsecond clock gives, with the
// calendar conversion done once per second and thread.
boost::posix_time::ptime LocalTimeNow();

}  // namespace ObLogV2
