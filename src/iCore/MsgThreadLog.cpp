/*
 * Words the warning about a thread being waited for, and decides from two successive checks
 * whether that wait deserves one.
 */
#include "iCore/MsgThreadLog.h"

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"

namespace iCore::ThreadLog {

namespace {

const ObLogV2::Log& Node() {
    static const ObLogV2::Log node(ObLog::Root(), "iCore", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    return node;
}

}  // namespace

void WaitingForThread(const std::string& threadName, const std::string& message) {
    Node().Add(ObLogV2::TagWarning(), "Waiting for thread {} (message {})", threadName, message);
}

bool WaitLooksStuck(const WaitCheck& now, const WaitCheck& before) {
    if (now.m_stopRequested) return true;
    // Counts 7 and 7 mean the same message still runs; 7 and 9 mean the thread moved on between
    // the checks.
    return now.m_inMessage && before.m_inMessage && now.m_activity == before.m_activity;
}

}  // namespace iCore::ThreadLog
