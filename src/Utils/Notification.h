#pragma once

// One event, many subscribers, called in subscription order; a subscription lasts as long
// as its handle. ThreadSafe strategy when events and subscriptions come from several
// threads.
//
// Usage:
//     Utils::Notification<int, Utils::details::NotificationStrategyThreadSafe> m_changed;
//     Utils::NotificationHandle handle = m_changed.CreateHandle([](int value) { Show(value); });
//     m_changed.Notify(5);  // Show(5)
//     handle = {};          // unsubscribed

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/NotificationHandle.h"

namespace Utils {

namespace details {

// Every operation, a whole delivery included, holds one recursive mutex.
class NotificationStrategyThreadSafe {
public:
    void lock() { m_mutex.Lock(); }
    void unlock() { m_mutex.Unlock(); }

private:
    Platform::details::BaseMutex<std::recursive_timed_mutex> m_mutex;
};

// For lists used by one thread at a time: no locking.
class NotificationStrategyThreadUnsafe {
public:
    void lock() {}
    void unlock() {}
};

}  // namespace details

// Removes every element equal to value, keeping the order of the others; the count removed.
template <class C, class V>
std::size_t RemoveAllByValue(C& container, const V& value) {
    const auto oldSize = container.size();
    container.erase(std::remove(container.begin(), container.end(), value), container.end());
    return oldSize - container.size();
}

// A list of subscribers notified of events of type T, in subscription order.
// The list refuses changes while it is being walked ("read-only mode").
template <class T, class Strategy>
class Notification {
    struct Core;

public:
    using Fn = std::function<void(T)>;
    using CountCallback = std::function<void(std::size_t)>;

    // One subscription. Owned by the handles; detached when the notification dies first.
    class HandleImpl final : public IVirtualDestroy {
    public:
        HandleImpl(const Fn& fn, std::shared_ptr<Core> core, bool* pRemovedFlag)
            : m_fn(std::make_shared<const Fn>(fn)), m_core(std::move(core)), m_pRemovedFlag(pRemovedFlag) {}
        ~HandleImpl() override { m_core->Remove(this, m_pRemovedFlag); }
        HandleImpl(const HandleImpl&) = delete;
        HandleImpl& operator=(const HandleImpl&) = delete;

        // Shared so that a subscriber may drop its own subscription while it runs.
        const std::shared_ptr<const Fn>& Function() const { return m_fn; }

    private:
        std::shared_ptr<const Fn> m_fn;
        std::shared_ptr<Core> m_core;
        bool* m_pRemovedFlag;
    };

    explicit Notification(CountCallback countCallback = {}) : m_core(std::make_shared<Core>(std::move(countCallback))) {}

    ~Notification() { m_core->Detach(); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    // pRemovedFlag: when the last handle dies during a walk, the flag is set to true
    // (instead of a fatal "Read only mode") and the entry goes when the walk ends.
    NotificationHandle CreateHandle(const Fn& fn, bool* pRemovedFlag = nullptr) {
        return m_core->CreateHandle(fn, pRemovedFlag, m_core);
    }

    void ForeachItem(std::function<void(HandleImpl*)> fn) const {
        m_core->Walk([&fn](HandleImpl* record) { ESS_CHECKED_CALL(fn, record); });
    }

    // Synchronous delivery on the caller's thread; a throwing subscriber ends the walk.
    void Notify(T ev) const {
        m_core->Walk([&ev](HandleImpl* record) {
            const std::shared_ptr<const Fn> fn = record->Function();
            (*fn)(ev);
        });
    }

    std::size_t Size() const { return m_core->Size(); }

private:
    struct Core {
        explicit Core(CountCallback countCallback) : m_countCallback(std::move(countCallback)) {}

        using Guard = std::lock_guard<Strategy>;

        NotificationHandle CreateHandle(const Fn& fn, bool* pRemovedFlag, const std::shared_ptr<Core>& self) {
            Guard guard(m_strategy);
            ESS_ASSERT(!m_readOnlyMode);
            ESS_ASSERT(fn);
            auto record = std::make_shared<HandleImpl>(fn, self, pRemovedFlag);
            m_list.push_back(record.get());
            ReportCount();
            return NotificationHandle(std::move(record));
        }

        void Remove(HandleImpl* p, bool* pRemovedFlag) {
            Guard guard(m_strategy);
            if (m_detached) return;
            if (m_readOnlyMode) {
                if (pRemovedFlag == nullptr) ESS_HALT("Read only mode");
                *pRemovedFlag = true;
                // The list keeps its length during a walk: blank the entry, drop it afterwards.
                std::replace(m_list.begin(), m_list.end(), p, static_cast<HandleImpl*>(nullptr));
                m_hasBlanks = true;
                return;
            }
            ESS_ASSERT(RemoveAllByValue( m_list, p ) == 1);
            ReportCount();
        }

        template <class Visit>
        void Walk(const Visit& visit) {
            Guard guard(m_strategy);
            ESS_ASSERT(!m_readOnlyMode);
            m_readOnlyMode = true;
            struct EndOfWalk {
                Core& core;
                ~EndOfWalk() {
                    core.m_readOnlyMode = false;
                    if (core.m_hasBlanks) {
                        core.m_hasBlanks = false;
                        RemoveAllByValue(core.m_list, static_cast<HandleImpl*>(nullptr));
                        core.ReportCount();
                    }
                }
            } endOfWalk{*this};
            for (std::size_t i = 0; i < m_list.size(); ++i) {
                if (HandleImpl* record = m_list[i]) visit(record);
            }
        }

        void Detach() {
            Guard guard(m_strategy);
            ESS_ASSERT(!m_readOnlyMode);
            m_detached = true;
            m_list.clear();
        }

        std::size_t Size() {
            Guard guard(m_strategy);
            return m_list.size();
        }

        void ReportCount() {
            if (m_countCallback) m_countCallback(m_list.size());
        }

        Strategy m_strategy;
        std::vector<HandleImpl*> m_list;
        CountCallback m_countCallback;
        bool m_readOnlyMode = false;
        bool m_hasBlanks = false;
        bool m_detached = false;
    };

    std::shared_ptr<Core> m_core;
};

}  // namespace Utils
