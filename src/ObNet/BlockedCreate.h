#pragma once

// An owning handle whose object is made and destroyed on the network thread while the
// owner's thread waits: the home of every socket implementation.
//
// Usage:
//     ObNet::BlockedCreate<Impl> m_impl;
//     m_impl.Reset([this] { return new Impl(*this); });  // made on the network thread
//     m_impl->Start();                                    // used from the owner's thread

#include <functional>

#include "ESS/Assert.h"
#include "ObNet/BlockedCall.h"
#include "ObNet/NetThread.h"
#include "Utils/SafeRef.h"

namespace ObNet {

template <class T>
class BlockedCreate {
public:
    BlockedCreate() : m_net(NetThread::Instance()) {}
    ~BlockedCreate() { Delete(); }
    BlockedCreate(const BlockedCreate&) = delete;
    BlockedCreate& operator=(const BlockedCreate&) = delete;

    // Destroys the held object, then makes the new one; both on the network thread.
    void Reset(const std::function<T*()>& create) {
        Delete();
        m_pObj = BlockedCall<T*>(m_net, create);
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

    const Utils::SafeRef<NetThread>& Net() const { return m_net; }

private:
    void Delete() {
        T* pObj = m_pObj;
        m_pObj = nullptr;
        BlockedCall<void>(m_net, [pObj] { delete pObj; });
    }

    Utils::SafeRef<NetThread> m_net;
    T* m_pObj = nullptr;
};

}  // namespace ObNet
