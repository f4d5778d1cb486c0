#pragma once

// Copyable handles that turn empty when the object that gave them out dies. One thread:
// the host's. Use it where the target may legitimately go first (listener lists).
//
// Usage:
//     class Peer {
//         Utils::WeakRefHost m_refs;
//     public:
//         Utils::WeakRef<Peer&> Ref() { return m_refs.Create<Peer&>(*this); }
//     };
//     Utils::WeakRef<Peer&> ref = peer.Ref();
//     if (!ref.Empty()) ref.Value().Ping();

#include <list>
#include <type_traits>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ThreadContextChecker.h"

namespace Utils {

namespace detail {

// What a weak-reference host and the bodies of its handles tell each other.
class IWeakRef : public IBasicInterface {
public:
    // The sender is going away.
    virtual void Delete(const IWeakRef* pSender) = 0;
};

}  // namespace detail

class WeakRefHost;

// A copyable handle to a value an object hands out about itself; it turns empty when the
// object (its WeakRefHost) dies. Confined to the host's thread while the host lives.
template <class T>
class WeakRef {
public:
    using ValueRef = std::conditional_t<std::is_reference_v<T>, T, const T&>;

    class Body final : public detail::IWeakRef {
    public:
        Body(detail::IWeakRef* pOwner, T value) : m_pOwner(pOwner), m_value(std::forward<T>(value)) {}
        ~Body() override {
            if (m_pOwner != nullptr) m_pOwner->Delete(this);
        }
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;

        void Delete(const detail::IWeakRef* pSender) override {
            ESS_ASSERT(m_pOwner == pSender);
            m_pOwner = nullptr;
        }
        bool Valid() const { return m_pOwner != nullptr; }
        ValueRef Value() const {
            ESS_ASSERT(Valid());
            return m_value;
        }

    private:
        detail::IWeakRef* m_pOwner;
        T m_value;
    };

    WeakRef() = default;

    ValueRef Value() const {
        ESS_ASSERT(m_body != 0);
        return m_body->Value();
    }
    bool Empty() const { return !m_body || !m_body->Valid(); }

    friend bool operator==(const WeakRef& a, const WeakRef& b) {
        const bool aEmpty = a.Empty();
        const bool bEmpty = b.Empty();
        if (aEmpty || bEmpty) return aEmpty == bEmpty;
        if constexpr (std::is_reference_v<T>) {
            return &a.Value() == &b.Value();
        } else {
            return a.Value() == b.Value();
        }
    }
    friend bool operator!=(const WeakRef& a, const WeakRef& b) { return !(a == b); }

private:
    friend class WeakRefHost;
    explicit WeakRef(boost::shared_ptr<Body> body) : m_body(std::move(body)) {}

    boost::shared_ptr<Body> m_body;
};

// Embedded in an object that hands out weak references; its death empties them all.
class WeakRefHost : public detail::IWeakRef {
public:
    WeakRefHost() = default;
    ~WeakRefHost() override {
        m_checker.Assert();
        for (detail::IWeakRef* pBody : m_binds) pBody->Delete(this);
        m_binds.clear();
    }
    WeakRefHost(const WeakRefHost&) = delete;
    WeakRefHost& operator=(const WeakRefHost&) = delete;

    // For T = X& or X* the handle carries a reference or a pointer to an interface.
    template <class T>
    WeakRef<T> Create(T value) {
        m_checker.Assert();
        boost::shared_ptr<typename WeakRef<T>::Body> pBody(new typename WeakRef<T>::Body(this, std::forward<T>(value)));
        ESS_ASSERT(pBody != 0);
        m_binds.push_back(pBody.get());
        return WeakRef<T>(pBody);
    }

    void Delete(const detail::IWeakRef* pSender) override {
        m_checker.Assert();
        auto i = m_binds.begin();
        while (i != m_binds.end() && *i != pSender) ++i;
        ESS_ASSERT(i != m_binds.end());
        m_binds.erase(i);
    }

    bool Empty() const { return m_binds.empty(); }

private:
    ThreadContextChecker m_checker;
    std::list<detail::IWeakRef*> m_binds;
};

}  // namespace Utils
