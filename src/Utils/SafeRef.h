#pragma once

// Counted non-owning references: the target derives from SafeRefServer, and destroying it
// while references remain is a fatal stop that names its type. Use it where the target
// must outlive its users; where it may go first, use WeakRef or AliveCallback instead.
//
// Usage:
//     class Session : public Utils::SafeRefServer, public ISession { ... };
//     Session session;
//     Utils::SafeRef<ISession> ref(&session);  // counted until ref goes
//     ref->Send(data);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ESS/Assert.h"
#include "Utils/IBasicInterface.h"

namespace Utils {

class BaseSafeRef;

// The target side of safe references, seen by the references.
class ISafeRefOwner : public IBasicInterface {
public:
    virtual void IncSafeRef(const BaseSafeRef* pRef) const = 0;
    virtual void DecSafeRef(const BaseSafeRef* pRef) const = 0;
};

// The untyped part of every safe reference.
class BaseSafeRef {
public:
    virtual std::string Describe() const { return "<unsupported>"; }
    virtual ~BaseSafeRef() = default;

protected:
    const ISafeRefOwner* m_pOwner = nullptr;
};

// Debug list of the references of one server; only kept when SafeRefDebugModeEnabled().
class SafeRefServerDebug;

// Whether servers keep a debug list of their references (they do not in this program).
bool SafeRefDebugModeEnabled();

// Base of every object that safe references may point to. Counts the references; its
// destruction while any remain is fatal ("~SafeRefServer <count> TYPE {<type>}"), unless
// the creator passed a no-leak flag, which is then set to false instead.
class SafeRefServer : public virtual ISafeRefOwner {
public:
    // Either (reference, taken) or the leak report.
    using Event = std::variant<std::pair<const BaseSafeRef*, bool>, std::string>;
    using NotifyFn = std::function<void(const Event&)>;

    explicit SafeRefServer(bool* pNoLeak = nullptr);
    ~SafeRefServer() override;
    SafeRefServer(const SafeRefServer&) = delete;
    SafeRefServer& operator=(const SafeRefServer&) = delete;

    void IncSafeRef(const BaseSafeRef* pRef) const override;
    void DecSafeRef(const BaseSafeRef* pRef) const override;

    std::int32_t SafeRefCount() const { return m_counter.load(); }

    void SetSafeRefName(const std::string& name) { m_name = name; }
    void SetSafeRefNotify(const NotifyFn& fn) { m_notify = fn; }

private:
    mutable std::atomic<std::int32_t> m_counter{0};
    std::shared_ptr<SafeRefServerDebug> m_debug;
    mutable std::once_flag m_typeOnce;
    mutable std::string m_type;
    std::string m_name;
    bool* m_pNoLeak;
    NotifyFn m_notify;
};

// A non-owning counted reference to the interface T of an object deriving from SafeRefServer.
template <class T>
class SafeRef : public BaseSafeRef {
public:
    SafeRef() = default;

    template <class U>
        requires(std::is_base_of_v<SafeRefServer, U> && std::is_convertible_v<U*, T*>)
    SafeRef(U* pObj) {  // NOLINT: implicit, like a pointer
        if (pObj == nullptr) return;
        const SafeRefServer* pServer = pObj;
        m_pIntf = pObj;
        m_pOwner = pServer;
        m_pOwner->IncSafeRef(this);
    }

    template <class U>
        requires(std::is_base_of_v<SafeRefServer, U> && std::is_convertible_v<U*, T*>)
    SafeRef(U& obj) : SafeRef(&obj) {}  // NOLINT

    SafeRef(const SafeRef& other) : BaseSafeRef() { Take(other); }

    template <class U>
        requires std::is_convertible_v<U*, T*>
    SafeRef(const SafeRef<U>& other) : BaseSafeRef() {  // NOLINT: derived to base
        Take(other);
    }

    SafeRef& operator=(const SafeRef& other) {
        if (this == &other) return *this;
        Release();
        Take(other);
        return *this;
    }

    ~SafeRef() override { Release(); }

    T* operator->() const {
        ESS_ASSERT(m_pIntf);
        return m_pIntf;
    }
    T& operator*() const {
        ESS_ASSERT(m_pIntf);
        return *m_pIntf;
    }
    T* Get() const { return m_pIntf; }

    bool IsEmpty() const { return m_pOwner == nullptr; }
    void Clear() { Release(); }

    template <class U>
    bool operator==(const SafeRef<U>& other) const {
        return m_pIntf == other.Get();
    }

private:
    template <class U>
    friend class SafeRef;

    template <class U>
    void Take(const SafeRef<U>& other) {
        m_pOwner = other.m_pOwner;
        m_pIntf = other.m_pIntf;
        if (m_pOwner != nullptr) m_pOwner->IncSafeRef(this);
    }

    void Release() {
        if (m_pOwner != nullptr) m_pOwner->DecSafeRef(this);
        m_pOwner = nullptr;
        m_pIntf = nullptr;
    }

    T* m_pIntf = nullptr;
};

}  // namespace Utils
