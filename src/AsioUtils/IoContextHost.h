#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Utils/IBasicInterface.h"

namespace boost::asio {
class io_context;
}

namespace AsioUtils {

class OwnIoContext;

// The process-wide asynchronous-I/O context and its thread "AsioIo". The thread runs
// while at least one IoContextRef exists: the first reference starts it, the last one
// stops and joins it (handlers still queued are discarded), a later one starts a new one.
class IoContextHost {
public:
    static IoContextHost& Instance();

    void AddRef();
    // The last reference must not be dropped on the I/O thread: this joins it.
    void RemoveRef();
    // Valid while the caller holds a reference.
    boost::asio::io_context& Context() const;

    std::int32_t RefCount() const;

private:
    IoContextHost() = default;
    void StartThread();

    std::unique_ptr<Utils::IVirtualDestroy> m_thread;
    std::atomic<boost::asio::io_context*> m_pContext{nullptr};
    std::int32_t m_counter = 0;
};

// A counted reference to the shared I/O context, which keeps its thread running; or a
// reference to a context that one thread runs for its own sockets (OwnIoContext).
class IoContextRef {
public:
    IoContextRef();
    explicit IoContextRef(std::shared_ptr<OwnIoContext> own);
    IoContextRef(const IoContextRef& other);
    IoContextRef& operator=(const IoContextRef&) = delete;
    ~IoContextRef();

    boost::asio::io_context& Context() const;

    bool IsShared() const { return m_pHost != nullptr; }
    // The own context; empty for the shared one.
    const std::shared_ptr<OwnIoContext>& Own() const { return m_own; }
    // On the thread that runs the context: for the shared one, inside one of its handlers;
    // for an own one, anywhere on its runner thread.
    bool OnItsThread() const;
    // Queues fn on the context's thread; false (fn dropped) when an own context's runner
    // has ended: nothing will run it, the caller may run its work itself.
    [[nodiscard]] bool Post(const std::function<void()>& fn) const;

private:
    IoContextHost* m_pHost;
    std::shared_ptr<OwnIoContext> m_own;
};

}  // namespace AsioUtils
