#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Utils/IBasicInterface.h"

namespace boost::asio {
class io_context;
}

namespace AsioUtils {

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

// A counted reference to the shared I/O context; keeps its thread running.
class IoContextRef {
public:
    IoContextRef();
    IoContextRef(const IoContextRef& other);
    IoContextRef& operator=(const IoContextRef&) = delete;
    ~IoContextRef();

    boost::asio::io_context& Context() const;

private:
    IoContextHost* m_pHost;
};

}  // namespace AsioUtils
