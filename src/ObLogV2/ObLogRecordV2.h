#pragma once

#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

#include "Platform/ThreadId.h"

namespace ObLogV2 {

class ILogRoot;

// One log record, built on the writing thread; the root copies it only to defer it.
class LogRecord {
public:
    // The text is trimmed by the root unless noTrim; time and thread are the caller's.
    LogRecord(ILogRoot& root, short level, std::string_view tag, bool noTrim, std::string_view path,
              std::wstring text);

    short m_level = 0;
    std::string m_tag;
    std::string m_path;
    std::wstring m_text;
    boost::posix_time::ptime m_time;  // local time, microseconds
    Platform::ThreadId m_threadId = 0;
    std::string m_threadName;  // empty when the thread has no registered name
};

// The calling thread's registered name, remembered per thread once it is known.
const std::string& CurrentThreadName();

// The local time now, in microseconds: what boost's microsecond clock gives, with the
// calendar conversion done once per second and thread.
boost::posix_time::ptime LocalTimeNow();

}  // namespace ObLogV2
