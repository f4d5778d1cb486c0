#pragma once

// An owning handle whose object is made and destroyed where a socket's I/O runs (the
// network thread, or the owner's own I/O context) while the owner's thread waits: the home
// of every socket implementation. On the owner's own context that is the owner's thread
// itself, so nothing waits.
//
// Usage:
//     ObNet::BlockedCreate<Impl> m_impl;                  // or m_impl{IoHome(thread, IoOn::OwnerThread)}
//     m_impl.Reset([this] { return new Impl(*this); });  // made where the I/O runs
//     m_impl->Start();                                    // used from the owner's thread

#include <functional>
#include <utility>

#include "ESS/Assert.h"
#include "ObNet/IoHome.h"

namespace ObNet {

template <class T>
class BlockedCreate {
public:
    BlockedCreate() = default;
    explicit BlockedCreate(IoHome home) : m_home(std::move(home)) {}
    ~BlockedCreate() { Delete(); }
    BlockedCreate(const BlockedCreate&) = delete;
    BlockedCreate& operator=(const BlockedCreate&) = delete;

    // Destroys the held object, then makes the new one; both where the I/O runs.
    void Reset(const std::function<T*()>& create) {
        Delete();
        m_pObj = m_home.Call<T*>(create);
        ESS_ASSERT(m_pObj != 0);
    }

    T& operator*() const {
        ESS_ASSERT(m_pObj != 0);
        return *m_pObj;
    }
    T* operator->() const {
        ESS_ASSERT(m_pObj != 0);
        return m_pObj;
    }

    const IoHome& Home() const { return m_home; }

private:
    void Delete() {
        T* pObj = m_pObj;
        m_pObj = nullptr;
        m_home.Call<void>([pObj] { delete pObj; });
    }

    IoHome m_home;
    T* m_pObj = nullptr;
};

}  // namespace ObNet
