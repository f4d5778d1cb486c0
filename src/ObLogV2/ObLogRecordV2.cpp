#include "ObLogV2/ObLogRecordV2.h"

#include <time.h>

#include <cstdint>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ThreadNames.h"

namespace ObLogV2 {

const std::string& CurrentThreadName() {
    // A thread's name does not change while it runs, so the registry (and its lock) is
    // asked only until a name is found; a thread without a name asks again only when the
    // registry has changed, since it may register later.
    thread_local std::string cached;
    thread_local std::uint64_t askedAt = ~std::uint64_t{0};
    if (cached.empty()) {
        // The registry is made once and never replaced.
        static const Utils::ThreadNames& names = Utils::ThreadNames::Instance();
        const std::uint64_t changes = names.Changes();
        if (changes != askedAt) {
            cached = names.GetName(Platform::GetCurrentThreadID());
            askedAt = changes;
        }
    }
    return cached;
}

namespace {

// The calling thread's id, asked for once per thread.
Platform::ThreadId CurrentThreadId() {
    thread_local const Platform::ThreadId id = Platform::GetCurrentThreadID();
    return id;
}

}  // namespace

boost::posix_time::ptime LocalTimeNow() {
    namespace pt = boost::posix_time;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The local time of the second's start; a zone change (summer time) happens on a
    // second's boundary, so the micro-seconds are simply added.
    thread_local time_t cachedSecond = -1;
    thread_local pt::ptime secondStart;
    if (now.tv_sec != cachedSecond) {
        tm local{};
        if (::localtime_r(&now.tv_sec, &local) == nullptr) return pt::microsec_clock::local_time();
        secondStart = pt::ptime(boost::gregorian::date(static_cast<unsigned short>(local.tm_year + 1900),
                                                       static_cast<unsigned short>(local.tm_mon + 1),
                                                       static_cast<unsigned short>(local.tm_mday)),
                                pt::time_duration(local.tm_hour, local.tm_min, local.tm_sec));
        cachedSecond = now.tv_sec;
    }
    return secondStart + pt::microseconds(now.tv_nsec / 1000);
}

LogRecord::LogRecord(ILogRoot& root, short level, std::string_view tag, bool noTrim, std::string_view path,
                     std::wstring text)
    : m_level(level),
      m_tag(tag),
      m_path(path),
      m_time(LocalTimeNow()),
      m_threadId(CurrentThreadId()),
      m_threadName(CurrentThreadName()),
      m_text(std::move(text)) {
    // In place: without trimming the text stays as it came.
    if (!noTrim) root.TrimMsg(m_text, m_text);
}

LogRecord::LogRecord(ILogRoot& root, short level, std::string_view tag, bool noTrim, std::string_view path,
                     std::string_view utf8Text)
    : m_level(level),
      m_tag(tag),
      m_path(path),
      m_time(LocalTimeNow()),
      m_threadId(CurrentThreadId()),
      m_threadName(CurrentThreadName()),
      m_utf8(utf8Text),
      m_isUtf8(true),
      m_wideReady(false) {
    // Trimming counts characters: a text to trim is decoded and then kept wide.
    if (!noTrim && root.TrimsMessages()) {
        m_text = ESS::ToWide(m_utf8.View());
        m_utf8.Clear();
        m_isUtf8 = false;
        m_wideReady = true;
        root.TrimMsg(m_text, m_text);
    }
}

const std::wstring& LogRecord::Text() const {
    if (!m_wideReady) {
        // As the wide message had been made from the narrow one.
        m_text = ESS::ToWide(m_utf8.View());
        m_wideReady = true;
    }
    return m_text;
}

void LogRecord::AppendToText(std::string_view ascii) {
    if (m_isUtf8) m_utf8.Append(ascii);
    if (m_wideReady) m_text.append(ascii.begin(), ascii.end());
}

}  // namespace ObLogV2
