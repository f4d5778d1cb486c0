#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CrashReporterTestUtils/CrashType.h"

namespace AppUtils {
class AppConfig;
}

namespace iCore {
class MsgTimerEx;
}

namespace CrashReporterTestUtils {

// A crash armed from the configuration option DoCrashJSON:
// {"time_ms": 5000, "thread_name": "", "crash_type": "Assert"}.
struct TimedCrash {
    std::int32_t m_timeMs = 0;
    std::string m_threadName;
    CrashType m_type;
};

// The crash the option's text asks for; nothing for an empty text, a text that is not JSON,
// a missing or non-positive "time_ms" or a missing or unknown "crash_type". JSON that has
// the wrong kinds of values (a "time_ms" that is no integer, a null or structured name)
// throws the JSON node's error.
std::optional<TimedCrash> ParseDoCrashJson(const std::wstring& text);

// Arms the timed crash on the message thread that constructs it (debug mode only: a
// released program never crashes on purpose). When the time is up, the crash runs on that
// thread or on the thread the option names ("+u", "+p", "+r").
class DoCrashJSON {
public:
    explicit DoCrashJSON(const AppUtils::AppConfig& config);
    ~DoCrashJSON();
    DoCrashJSON(const DoCrashJSON&) = delete;
    DoCrashJSON& operator=(const DoCrashJSON&) = delete;

    bool Armed() const { return m_armed; }

private:
    const AppUtils::AppConfig& m_config;
    std::unique_ptr<iCore::MsgTimerEx> m_timer;
    bool m_armed = false;
};

}  // namespace CrashReporterTestUtils
