#include "iCore/MsgThreadRegistry.h"

#include <map>
#include <mutex>

#include "ESS/Assert.h"
#include "Platform/Thread.h"

namespace iCore {

namespace {

// Never destroyed: message threads of static objects may still end after static
// destruction has begun.
class Reg {
public:
    static Reg& Instance() {
        static Reg* const instance = new Reg;
        return *instance;
    }

    void Register(MsgThread& thread) {
        const Platform::ThreadId id = Platform::Thread::GetCurrentThreadID();
        std::lock_guard<std::mutex> lock(m_lock);
        ESS_ASSERT(m_map[id] == 0);  // an absent entry counts as 0
        m_map[id] = &thread;
    }

    void Unregister() {
        std::lock_guard<std::mutex> lock(m_lock);
        auto i = m_map.find(Platform::Thread::GetCurrentThreadID());
        ESS_ASSERT(i != m_map.end());
        m_map.erase(i);
    }

    MsgThread* Find() {
        std::lock_guard<std::mutex> lock(m_lock);
        // A lookup, not an insertion: threads that merely ask leave no entry behind.
        auto i = m_map.find(Platform::Thread::GetCurrentThreadID());
        return i == m_map.end() ? nullptr : i->second;
    }

private:
    std::mutex m_lock;
    std::map<Platform::ThreadId, MsgThread*> m_map;
};

}  // namespace

MsgThread& CurrentMsgThread() {
    MsgThread* p = Reg::Instance().Find();
    ESS_ASSERT(p);
    return *p;
}

MsgThreadRegistration::MsgThreadRegistration(MsgThread& thread) { details::RegisterMsgThread(thread); }

MsgThreadRegistration::~MsgThreadRegistration() { details::UnregisterMsgThread(); }

namespace details {

void RegisterMsgThread(MsgThread& thread) { Reg::Instance().Register(thread); }

void UnregisterMsgThread() { Reg::Instance().Unregister(); }

}  // namespace details

}  // namespace iCore
