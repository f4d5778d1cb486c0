#include "ObLogV2/ObLogRecordV2.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ThreadNames.h"

namespace ObLogV2 {

const std::string& CurrentThreadName() {
    // A thread's name does not change while it runs, so the registry (and its lock) is
    // asked only until a name is found; a thread without a name asks every time, since
    // it may register later.
    thread_local std::string cached;
    if (cached.empty()) cached = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
    return cached;
}

LogRecord::LogRecord(ILogRoot& root, short level, const std::string& tag, bool noTrim, const std::string& path,
                     const std::wstring& text)
    : m_level(level),
      m_tag(tag),
      m_path(path),
      m_time(boost::posix_time::microsec_clock::local_time()),
      m_threadId(Platform::GetCurrentThreadID()),
      m_threadName(CurrentThreadName()) {
    if (noTrim) {
        m_text = text;
    } else {
        root.TrimMsg(text, m_text);
    }
}

}  // namespace ObLogV2
