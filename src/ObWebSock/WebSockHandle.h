#pragma once

#include <functional>
#include <memory>

#include "AsioUtils/IoContextHost.h"

namespace ObWebSock {

namespace details {
struct ClaimedSocket;
}

// An accepted connection that the server hands to its owner; the owner makes a WebSocket
// of it (which claims the socket where the server does its I/O). Copies share the same
// connection.
class WebSockHandle {
public:
    using ClaimFn = std::function<std::shared_ptr<details::ClaimedSocket>()>;

    // io: the context the server accepted the connection on; the connection stays on it.
    WebSockHandle(ClaimFn fn, const AsioUtils::IoContextRef& io);

    // The connection, once; empty when it was claimed before, closed for waiting too long,
    // or the server is gone. On the server's I/O thread only.
    std::shared_ptr<details::ClaimedSocket> Claim() const;
    AsioUtils::IoContextRef& Io() const { return *m_io; }

private:
    ClaimFn m_fn;
    std::shared_ptr<AsioUtils::IoContextRef> m_io;
};

}  // namespace ObWebSock
