/*
 * Turns two signals into callbacks: a quit message seen by the tracker, and the named event,
 * polled by a repeating timer. Without a separate quit callback both end in the same function.
 */
#include "VelorinVdi/Common/AppInstance.h"

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Platform/LinuxImpl/WmQuitTracker.h"

namespace VelorinVdi::Common {

AppInstance::AppInstance(const boost::function<void()>& exitRequestedFn, ObLogV2::Log* log)
    : AppInstance(exitRequestedFn, log, std::filesystem::path()) {}

AppInstance::AppInstance(const boost::function<void()>& exitRequestedFn, ObLogV2::Log* log,
                         const std::filesystem::path& folder, const boost::function<void()>& quitFn)
    : iCore::MsgObject(NotOwned),
      m_exitRequestedFn(exitRequestedFn),
      m_quitFn(quitFn ? quitFn : exitRequestedFn),
      m_instanceEvent(std::make_unique<Platform::NamedEvent>(c_eventName, folder)) {
    ESS_ASSERT(m_exitRequestedFn);
    m_msgTracker = Win32::NewWmQuitTracker([this, log](const Win32::TrackedMsgInfo& info) {
        if (log != nullptr) log->Add(ObLogV2::TagInfo(), "Windows msg tracking: {}", info.m_text());
        if (info.m_isQuit) m_quitFn();
    });
    // The timer is started from a posted lambda, not by the constructor itself.
    PostLambda([this] { RunDelayed([this] { CheckEvent(); }, c_checkPeriodMs, true); });
}

AppInstance::~AppInstance() {
    // The tracker goes first because its callback uses m_quitFn, which is cleared below.
    m_msgTracker.reset();
    m_instanceEvent.reset();
    m_exitRequestedFn.clear();
    m_quitFn.clear();
}

std::uint32_t AppInstance::TrackerThreadId() const { return Win32::WmQuitTrackerThreadId(*m_msgTracker); }

void AppInstance::CheckEvent() {
    if (m_instanceEvent->Signaled()) m_exitRequestedFn();
}

}  // namespace VelorinVdi::Common
