#pragma once

#include <exception>
#include <vector>

#include "Utils/IBasicInterface.h"
#include "Utils/SafeRef.h"

namespace iCore {

class MsgBase;
class TimerThreadUser;

// Decides whether a standard exception that escaped a message is absorbed (handled set to
// true); the thread then goes on with the next message. Implementations derive from
// Utils::SafeRefServer too: the processor holds counted references to its hooks.
class IMsgProcessorErrorHook : public Utils::IBasicInterface {
public:
    virtual void OnMsgException(const std::exception& e, MsgBase* pMsg, bool& handled) = 0;
};

// Executes and deletes the messages of one thread, one at a time, and routes standard
// exceptions that escape them to the error hooks. Used only on its thread.
class MsgProcessor {
public:
    MsgProcessor() = default;
    ~MsgProcessor();
    MsgProcessor(const MsgProcessor&) = delete;
    MsgProcessor& operator=(const MsgProcessor&) = delete;

    // Takes ownership of pT, runs it and deletes it, also when it throws. An exception no
    // hook absorbs leaves after the message was deleted. Never re-entered.
    void DoProcessMsg(MsgBase* pT);

    // Hooks are added before any message is put, or on the thread itself; never removed.
    void AddErrorHook(Utils::SafeRef<IMsgProcessorErrorHook> hook);

    // The running message, null between messages.
    MsgBase* CurrentMsg() const { return m_currentMsg; }

    // A watched thread's registration is told when its running message is about to be
    // deleted, so that the watchdog never reads a deleted message.
    void SetWatch(TimerThreadUser* pWatch) { m_watch = pWatch; }

private:
    TimerThreadUser* m_watch = nullptr;
    std::vector<Utils::SafeRef<IMsgProcessorErrorHook>> m_errorHooks;
    MsgBase* m_currentMsg = nullptr;  // owning while set
};

}  // namespace iCore
