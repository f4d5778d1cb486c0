/*
 * Runs one message at a time and deletes it however it ends. DoProcessMsg takes the message over,
 * a scope object clears and deletes it on exit, and the hooks are asked about exceptions derived
 * from std::exception; others pass straight through.
 */
#include "iCore/MsgProcessor.h"

#include "ESS/Assert.h"
#include "iCore/MsgBase.h"
#include "iCore/TimerThreadUser.h"

namespace iCore {

namespace {

// Clears the current message before deleting it, so its destructor already sees none.
class CurrentMsgScope {
public:
    CurrentMsgScope(MsgBase*& current, TimerThreadUser* pWatch) : m_current(current), m_watch(pWatch) {}
    ~CurrentMsgScope() {
        MsgBase* p = m_current;
        m_current = nullptr;
        if (m_watch != nullptr) m_watch->MsgLeaving();
        delete p;
    }
    CurrentMsgScope(const CurrentMsgScope&) = delete;
    CurrentMsgScope& operator=(const CurrentMsgScope&) = delete;

private:
    MsgBase*& m_current;
    TimerThreadUser* m_watch;
};

}  // namespace

MsgProcessor::~MsgProcessor() { delete m_currentMsg; }

void MsgProcessor::DoProcessMsg(MsgBase* pT) {
    ESS_ASSERT(pT != 0);
    if (m_currentMsg != nullptr) ESS_HALT("");  // message processing does not re-enter
    m_currentMsg = pT;
    // Declared outside the try block, so the message is still alive when the hooks receive it.
    CurrentMsgScope scope(m_currentMsg, m_watch);
    try {
        pT->Execute();
    } catch (const std::exception& e) {
        bool absorbed = false;
        // Each hook is asked, even after an earlier one absorbed the exception; one acceptance is
        // enough.
        for (const auto& hook : m_errorHooks) {
            bool handled = false;
            hook->OnMsgException(e, pT, handled);
            absorbed = absorbed || handled;
        }
        if (!absorbed) throw;
    }
}

void MsgProcessor::AddErrorHook(Utils::SafeRef<IMsgProcessorErrorHook> hook) {
    ESS_ASSERT(!hook.IsEmpty());
    m_errorHooks.push_back(hook);
}

}  // namespace iCore
