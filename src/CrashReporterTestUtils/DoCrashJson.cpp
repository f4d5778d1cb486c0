/*
 * Turns a JSON option into a crash that goes off later. The constructor parses the configured text
 * once and, if that yields a complete description, starts a timer on the current message thread;
 * when it fires, a Crasher made on the spot does the work. Each early return leaves the timer null
 * and Armed false.
 */
#include "CrashReporterTestUtils/DoCrashJson.h"

#include "AppUtils/AppConfig.h"
#include "AppUtils/DebugMode.h"
#include "CrashReporterTestUtils/Crasher.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadRegistry.h"
#include "iCore/MsgTimerEx.h"

namespace CrashReporterTestUtils {

std::optional<TimedCrash> ParseDoCrashJson(const std::wstring& text) {
    if (text.empty() || !Utils::JsonNode::IsValidJson(text)) return std::nullopt;
    const Utils::JsonNode root(text);
    TimedCrash crash;
    const Utils::JsonNode::NodePtr time = root.FindByPath(L"time_ms");
    if (!time) return std::nullopt;
    const std::int64_t ms = time->AsInt();
    if (ms <= 0) return std::nullopt;
    crash.m_timeMs = static_cast<std::int32_t>(ms);
    const Utils::JsonNode::NodePtr type = root.FindByPath(L"crash_type");
    if (!type) return std::nullopt;
    if (!crash.m_type.FromString(type->ValueToString(), false)) return std::nullopt;
    if (const Utils::JsonNode::NodePtr thread = root.FindByPath(L"thread_name")) {
        for (wchar_t c : thread->ValueToString()) crash.m_threadName += static_cast<char>(c & 0xFF);  // low bytes, as names are ASCII
    }
    return crash;
}

DoCrashJSON::DoCrashJSON(const AppUtils::AppConfig& config) : m_config(config) {
    // Tested before parsing, so outside debug mode even a text whose values have the wrong kinds
    // cannot throw from here.
    if (!AppUtils::IsDebugMode()) return;
    const std::optional<TimedCrash> crash = ParseDoCrashJson(m_config.m_doCrashJSON.Value());
    if (!crash) return;
    m_timer = std::make_unique<iCore::MsgTimerEx>(iCore::CurrentMsgThread());
    // The callback takes its own copy, because the local optional is gone by the time it runs.
    const TimedCrash what = *crash;
    m_timer->Start(
        [what] {
            Crasher crasher;
            crasher.Crash(what.m_threadName, what.m_type);
        },
        what.m_timeMs, false);
    m_armed = true;
    ObLog::Root().Add(ObLogV2::TagWarning(), "DoCrashJSON setup. Going to crash in time");
}

DoCrashJSON::~DoCrashJSON() = default;

}  // namespace CrashReporterTestUtils
