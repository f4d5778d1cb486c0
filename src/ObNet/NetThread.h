#pragma once

// The one process-wide thread that runs the I/O of the TCP and UDP sockets (all but the TCP
// ones that run theirs on their owner's thread, IoHome.h). The socket implementations live
// there; the socket objects users hold live on the users' message threads and reach the
// network thread by posting (Post), by a call that waits for its result (BlockedCall.h) or
// by an object made and destroyed there (BlockedCreate.h).
//
// Usage:
//     Utils::SafeRef<ObNet::NetThread> net = ObNet::NetThread::Instance();
//     net->Post([] { /* runs later on the network thread */ });

#include <functional>
#include <memory>
#include <mutex>

#include <boost/shared_ptr.hpp>

#include "ObLogV2/ObLogNodeV2.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Utils/SafeRef.h"

namespace boost::asio {
class io_context;
}

namespace Utils {
class ThreadSyncEvent;
}

namespace ObNet {

class NetThread : public Platform::Thread, public Utils::SafeRefServer {
public:
    // Creates the thread on first use (and again after Destroy(true)). After Destroy(false)
    // a fatal assertion "Get NetThread instance after destroy".
    static Utils::SafeRef<NetThread> Instance();
    // Stops and deletes the instance; with allowRecreate a later Instance makes a new one.
    // References that remain are a fatal stop naming them. Never on the network thread.
    static void Destroy(bool allowRecreate);
    // Destroy, but only when nothing refers to the thread any more; true when it did.
    [[nodiscard]] static bool TryDestroy(bool allowRecreate);

    // Stops the loop (queued handlers are destroyed unrun) and joins the thread.
    ~NetThread() override;

    // The running loop's I/O context; a fatal "m_pIoService != 0" once the loop has ended.
    boost::asio::io_context& GetIoService();
    // Queues fn on the loop; it runs later on the network thread, never inline.
    void Post(std::function<void()> fn);
    // True on the network thread itself.
    bool IsCurrent() const { return getID() == Platform::Thread::GetCurrentThreadID(); }

    // The node "NetThread" under the log root, made on first use: making the thread
    // (which a log device may do from its own thread) never waits for the log root.
    const ObLogV2::Log& Log() const;

protected:
    void run() override;

private:
    NetThread();

    boost::asio::io_context* m_pIoService = nullptr;  // guarded by m_contextMutex
    boost::shared_ptr<Utils::ThreadSyncEvent> m_startEvent;
    mutable std::once_flag m_logOnce;
    mutable std::unique_ptr<ObLogV2::Log> m_log;
    Platform::Mutex m_contextMutex;
};

}  // namespace ObNet
