#include "iCore/MsgProcessor.h"

#include "ESS/Assert.h"
#include "iCore/MsgBase.h"

namespace iCore {

namespace {

// Clears the current message before deleting it, so its destructor already sees none.
class CurrentMsgScope {
public:
    explicit CurrentMsgScope(MsgBase*& current) : m_current(current) {}
    ~CurrentMsgScope() {
        MsgBase* p = m_current;
        m_current = nullptr;
        delete p;
    }
    CurrentMsgScope(const CurrentMsgScope&) = delete;
    CurrentMsgScope& operator=(const CurrentMsgScope&) = delete;

private:
    MsgBase*& m_current;
};

}  // namespace

MsgProcessor::~MsgProcessor() { delete m_currentMsg; }

void MsgProcessor::DoProcessMsg(MsgBase* pT) {
    ESS_ASSERT(pT != 0);
    if (m_currentMsg != nullptr) ESS_HALT("");  // message processing does not re-enter
    m_currentMsg = pT;
    CurrentMsgScope scope(m_currentMsg);
    try {
        pT->Execute();
    } catch (const std::exception& e) {
        bool absorbed = false;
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
