#pragma once

#include <memory>
#include <utility>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"

namespace Utils {

// A value kept together with the mutex that guards it; reached only through Ptr, which
// holds the mutex while it exists. Copies share the value and the mutex.
template <class T, class M = Platform::MutexRecursive>
class Mutexed {
public:
    struct Body {
        template <class... Args>
        explicit Body(Args&&... args) : m_value(std::forward<Args>(args)...) {}
        M m_mutex;
        T m_value;
    };

    // The locking pointer: holds the body's mutex from construction to destruction.
    class Ptr {
    public:
        explicit Ptr(Body* p) : m_p(p) {
            ESS_ASSERT(m_p != 0);
            m_p->m_mutex.Lock();
        }
        Ptr(Ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
        Ptr(const Ptr&) = delete;
        Ptr& operator=(const Ptr&) = delete;
        Ptr& operator=(Ptr&&) = delete;
        ~Ptr() {
            if (m_p != nullptr) m_p->m_mutex.Unlock();
        }

        T* operator->() const {
            ESS_ASSERT(m_p != 0);
            return &m_p->m_value;
        }
        T& operator*() const {
            ESS_ASSERT(m_p != 0);
            return m_p->m_value;
        }

    private:
        Body* m_p;
    };

    Mutexed() : m_body(std::make_shared<Body>()) {}
    explicit Mutexed(const T& value) : m_body(std::make_shared<Body>(value)) {}
    explicit Mutexed(T&& value) : m_body(std::make_shared<Body>(std::move(value))) {}

    Ptr Lock() const { return Ptr(m_body.get()); }

private:
    std::shared_ptr<Body> m_body;
};

}  // namespace Utils
