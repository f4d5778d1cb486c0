/*
 * Keeps a map from event type name to a type-erased store and casts the store back to its real
 * type on each access. Subscribing and notifying go through the same lookup, so whichever happens
 * first creates the store, which then stays until the group is destroyed.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/Notification.h"

namespace Utils {

// One thread-safe notification per event type of a family, under one recursive lock;
// each type's notification is created on first use.
template <class EventBase>
class NotificationGroup {
public:
    class NotificationStoreBase {
    public:
        virtual ~NotificationStoreBase() = default;
    };

    template <class E>
    class NotificationStore : public NotificationStoreBase {
    public:
        Notification<E, details::NotificationStrategyThreadSafe> m_notification;
    };

    // The reference stays usable after the guard is released, because stores live on the heap and
    // are not erased or replaced while the group exists.
    template <class E>
    NotificationStore<E>& Get() {
        Guard guard(m_mutex);
        // operator[] adds an empty pointer for a new name, so null means first use.
        std::shared_ptr<NotificationStoreBase>& slot = m_stores[typeid(E).name()];
        if (!slot) slot = std::make_shared<NotificationStore<E>>();
        auto* lpRet = dynamic_cast<NotificationStore<E>*>(slot.get());
        ESS_ASSERT(lpRet && "Invalid notification type.");
        return *lpRet;
    }

    template <class E>
    NotificationHandle CreateHandle(std::function<void(E)> fn) {
        // Get locks the same mutex again on this thread, so the mutex has to be recursive.
        Guard guard(m_mutex);
        return Get<E>().m_notification.CreateHandle(fn);
    }

    template <class E>
    void Notify(E ev) {
        Guard guard(m_mutex);
        Get<E>().m_notification.Notify(std::move(ev));
    }

    std::size_t StoreCount() {
        Guard guard(m_mutex);
        return m_stores.size();
    }

private:
    using Guard = std::lock_guard<Platform::details::ILockable>;

    Platform::MutexRecursive m_mutex;
    std::map<std::string, std::shared_ptr<NotificationStoreBase>> m_stores;
};

}  // namespace Utils
