/*
 * Drives one object on a thread of its own while the caller polls from outside. RunScope sets up
 * the thread, its helper and its error hook; tasks on that thread then create and delete the
 * object. The caller learns of creation, completion and deletion by sleeping between looks at
 * atomic flags in the helper and the tasks. The keeper map has no lock because it is used on the
 * runner's thread only.
 */
#include "iCore/ThreadRunner.h"

#include <typeinfo>

#include "Platform/Sleep.h"
#include "Platform/TypeName.h"
#include "Utils/TimerBase.h"

namespace iCore {

namespace TR {

void Helper::AddKeeper(const void* object, Utils::IVirtualDestroy* keeper) { m_keepers[object] = keeper; }

// Null means no keeper was registered, as for a thread-owned object; Destructor then deletes the
// object itself.
Utils::IVirtualDestroy* Helper::TakeKeeper(const void* object) {
    auto i = m_keepers.find(object);
    if (i == m_keepers.end()) return nullptr;
    Utils::IVirtualDestroy* keeper = i->second;
    m_keepers.erase(i);
    return keeper;
}

void HookThread::OnMsgException(const std::exception& e, MsgBase* pMsg, bool& handled) {
    if (m_events != nullptr) {
        if (m_mode) {
            m_events->OnSecondaryMsgException(*m_helper, e, handled);
        } else {
            m_events->OnMsgException(*m_helper, e, handled);
        }
        return;
    }
    std::string text = std::string("HookThread is null; ") + e.what();
    if (pMsg != nullptr) text += "; " + Platform::FormatTypeidName(typeid(*pMsg).name());
    ESS_HALT(text);
}

}  // namespace TR

ThreadRunner::RunScope::RunScope(ThreadRunner& runner, const std::string& name, IThreadRunnerEvents* events) {
    m_thread = std::make_unique<MsgThread>(name, runner.m_priority, true, false);
    // A new helper for each run, so a done flag or activity left from the previous run cannot end
    // or prolong this one.
    runner.m_helper = boost::make_shared<TR::Helper>(*m_thread);
    m_hook = std::make_unique<TR::HookThread>(runner.m_helper.get(), events, false);
    // Before the first message is put: the thread reads its hooks only for a failed message.
    m_thread->Processor().AddErrorHook(Utils::SafeRef<IMsgProcessorErrorHook>(m_hook.get()));
}

ThreadRunner::RunScope::~RunScope() {
    // The hook holds a plain pointer to the helper and may be called until the thread is joined,
    // so it must outlive the thread.
    m_thread.reset();  // stops and joins it; its processor lets go of the hook
    m_hook.reset();
}

IThreadRunner& ThreadRunner::getThreadRunner() {
    ESS_ASSERT(m_helper.get() != 0);
    return *m_helper;
}

bool ThreadRunner::Wait(IThreadRunnerEvents* events) {
    ESS_ASSERT(m_helper.get() != 0);
    TR::Helper& helper = *m_helper;
    Utils::TimerTicks watch;
    watch.Start();
    for (;;) {
        // Looked at before the time-out, so work that finished during the last sleep counts as
        // success even past the limit.
        if (helper.Done()) return true;
        if (helper.TakeActivity()) watch.Start();
        // With a limit of 5000 and a poll of 50, a silent run ends at the first look after 5000
        // ms. Activity restarts the count from the look that notices it.
        if (m_runTimeoutMs > 0 && watch.Elapsed() > static_cast<std::uint32_t>(m_runTimeoutMs)) {
            if (events != nullptr) events->OnTimeout(helper);
            return false;
        }
        if (!helper.GetThread().IsRunning()) {
            if (helper.Done()) return true;  // set just before the thread stopped
            if (events != nullptr) events->OnThreadStopped(helper);
            return false;
        }
        Platform::SleepMs(static_cast<std::uint32_t>(m_pollMs));
    }
}

void ThreadRunner::PollCreation(const std::function<bool()>& finished) const {
    Utils::TimerTicks watch;
    watch.Start();
    while (!finished()) {
        // Running over this limit is fatal, whereas the run time-out in Wait only makes the run
        // return false.
        if (m_createTimeoutMs != 0 && watch.Elapsed() > static_cast<std::uint32_t>(m_createTimeoutMs)) {
            ESS_ASSERT(0 && "Timeout");
        }
        Platform::SleepMs(c_pollStepMs);
    }
}

void ThreadRunner::PollDeletion(const std::function<bool()>& finished) const {
    Utils::TimerTicks watch;
    watch.Start();
    while (!finished()) {
        // The field only switches the limit on; the limit itself is fixed.
        if (m_createTimeoutMs != 0 && watch.Elapsed() > c_deleteTimeoutMs) ESS_ASSERT(0 && "Timeout");
        Platform::SleepMs(c_pollStepMs);
    }
}

}  // namespace iCore
