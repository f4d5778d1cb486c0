#pragma once

#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "Utils/IBasicInterface.h"

namespace iCore {

class MsgBase;
class MsgObject;
class MsgThread;

// What a message thread tells the shared timer thread: one of its objects, or the thread
// itself, is going away, so no timer may queue a message for it any more.
class ITimerManager : public Utils::IBasicInterface {
public:
    virtual void MsgObjectDestroyed(MsgObject* pObject) = 0;
    virtual void RemoveThreadTimers(MsgThread* pThread) = 0;
};

// A message thread's entry at the shared timer thread: the watchdog reads the activity
// counter and the running message from there. The timer manager stays null until a timer
// thread attaches the entry; the thread then reports its objects' and its own end to it.
struct TimerThreadUser {
    std::atomic<std::uint32_t> m_activity{0};
    std::atomic<MsgBase*> m_currentMsg{nullptr};
    std::atomic<const std::type_info*> m_currentMsgType{nullptr};  // readable from any thread
    int m_watchdogTimeoutMs = 0;  // 0: not watched
    ITimerManager* m_pTimerManager = nullptr;
};

}  // namespace iCore
