#pragma once

// The timer of a message object: one-shot or periodic. When due, the shared timer thread
// queues a copy of the timer's event message to the owner, so the handler runs on the
// owner's own thread with the timer as its argument; no user code runs on the timer thread.
//
// Usage:
//     class Poller : public iCore::MsgObject {
//     public:
//         explicit Poller(iCore::MsgThread& t) : MsgObject(t, NotOwned), m_timer(this, &Poller::OnTimer) {
//             m_timer.Start(50, true);
//         }
//     private:
//         void OnTimer(iCore::MsgTimerT<int>* pTimer);
//         iCore::MsgTimerT<int> m_timer;  // a member: destroyed, and so stopped, before the object
//     };
//
// Start and Stop may be called from any thread. A stopped timer may still deliver the one
// event that was queued before the stop; MsgTimerEx exists for callers that must not see it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "iCore/IMsgTimer.h"
#include "iCore/ITimerManager.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTemplates.h"

namespace iCore {

// The readable dynamic type of a timer's owner, for diagnostics.
std::string TimerOwnerInformation(MsgObjectBase* pOwner);

namespace details {

constexpr std::uint32_t c_maxTimerIntervalMs = 1296000000;  // 15 days

// Throws "Bad iCore::MsgTimer interval: " with the value outside 1 .. 15 days.
void CheckTimerInterval(std::uint32_t intervalMs);

// The fatal report of an event the owner refused.
[[noreturn]] void EventRefused(const std::string& ownerInfo, const std::exception& e);

}  // namespace details

template <class T>
class MsgTimerT : public IMsgTimer {
public:
    // Bind it with InitOwner and BindEvent before the first start.
    MsgTimerT() = default;

    template <class Owner>
    MsgTimerT(Owner* owner, void (Owner::*handler)(MsgTimerT*)) {
        InitOwner(owner);
        BindEvent(owner, handler);
    }

    ~MsgTimerT() override {
        if (m_timerManager != nullptr) m_timerManager->StopTimer(this);
    }

    MsgTimerT(const MsgTimerT&) = delete;
    MsgTimerT& operator=(const MsgTimerT&) = delete;

    template <class Owner>
    void InitOwner(Owner* owner) {
        ESS_ASSERT(owner != 0);
        SetOwner(owner);
        m_ownerInfo = TimerOwnerInformation(owner);
    }

    // The event is a message to the owner calling handler with this timer.
    template <class Owner>
    void BindEvent(Owner* owner, void (Owner::*handler)(MsgTimerT*)) {
        BindEvent(owner, new MsgParam<Owner*, void (Owner::*)(MsgTimerT*), MsgTimerT*>(owner, handler, this, true));
    }

    // Any message that can be cloned may serve as the event; the timer owns it.
    template <class Owner>
    void BindEvent(Owner* owner, MsgBase* event) {
        ESS_ASSERT(owner != 0);
        SetOwner(owner);
        SetEvent(event);
    }

    // Only while the timer is not armed.
    void SetEvent(MsgBase* event) {
        AssertNotActive();
        m_event.reset(event);
    }

    // Arms the timer for intervalMs from now, restarting it when armed. An interval outside
    // 1 ms .. 15 days throws and changes nothing (a negative int arrives as a large value).
    void Start(std::uint32_t intervalMs, bool periodic) {
        details::CheckTimerInterval(intervalMs);
        ESS_ASSERT(m_timerManager != 0);
        m_timerManager->StartTimer(this, intervalMs, periodic);
    }

    void Stop() {
        if (m_timerManager != nullptr) m_timerManager->StopTimer(this);
    }

    bool IsActive() const { return m_active.load() != 0; }

    T getTag() const {
        ESS_ASSERT(!m_tagEmpty);
        return m_tag;
    }
    void setTag(T value) {
        m_tag = value;
        m_tagEmpty = false;
    }

    void AssertNotActive() const { ESS_ASSERT(!m_active); }

    // Driven by the timer thread, under its lock.
    std::int32_t Deactivate() override { return m_active.exchange(0); }

    void Activate(std::uint32_t startTick, std::uint32_t intervalMs, bool periodic) override {
        m_active.exchange(1);
        m_startTick = startTick;
        m_interval = intervalMs;
        m_periodic = periodic;
    }

    // Due once more than the interval has passed: a tick is a whole millisecond and the
    // start lies anywhere within its own, so firing at start + interval could come up to
    // 1 ms early. Never early, at most 1 ms late.
    std::uint32_t GetWaitTime(std::uint32_t now) const override {
        ESS_ASSERT(m_active);
        // Unsigned: the difference stays right across the wrap of the tick count.
        const std::uint32_t elapsed = now - m_startTick;
        return elapsed <= m_interval ? m_interval + 1 - elapsed : 0;
    }

    bool TryFire(std::uint32_t now, bool force) override {
        if (!force && GetWaitTime(now) != 0) return false;
        static_cast<void>(Deactivate());
        SendEvent();
        return true;
    }

    bool Rearm(std::uint32_t now) override {
        if (!m_periodic) return false;
        m_active.exchange(1);
        m_startTick = now;  // missed periods are not made up
        return true;
    }

    void NotifyMsgObjectDestroyed(MsgObjectBase* pObject) override {
        if (m_event.get() == 0 || !m_event->IsDestinationTo(pObject)) return;
        const bool blockEvent = true;  // an armed timer must not target an object being destroyed
        ESS_ASSERT(!blockEvent);
    }

    bool DeactivateIfOnThread(MsgThread* pThread) override {
        if (m_pOwner == nullptr || m_pOwnerThread != pThread) return false;
        static_cast<void>(Deactivate());
        return true;
    }

    std::string OwnerInfo() const override { return m_ownerInfo; }

private:
    template <class Owner>
    void SetOwner(Owner* owner) {
        m_pOwner = owner;
        // Kept as plain pointers: the timer thread must not make virtual calls on an owner
        // that another thread may be destroying.
        m_pOwnerThread = &owner->getMsgThread();
        if (m_timerManager == nullptr) m_timerManager = &owner->GetTimerManager();
    }

    void SendEvent() {
        ESS_ASSERT(m_event.get() != 0);
        ESS_ASSERT(m_pOwner);
        std::unique_ptr<MsgBase> copy(m_event->Clone());
        try {
            m_pOwner->PutMsgToThread(copy.get(), true);
        } catch (const std::exception& e) {
            details::EventRefused(m_ownerInfo, e);
        }
        static_cast<void>(copy.release());  // the owner's thread has it now
    }

    bool m_tagEmpty = true;
    T m_tag{};
    boost::shared_ptr<MsgBase> m_event;
    MsgObject* m_pOwner = nullptr;
    MsgThread* m_pOwnerThread = nullptr;
    ITimerManager* m_timerManager = nullptr;
    std::atomic<std::int32_t> m_active{0};
    std::uint32_t m_startTick = 0;
    std::uint32_t m_interval = 0;
    bool m_periodic = false;
    std::string m_ownerInfo;
};

}  // namespace iCore
