#pragma once

#include <functional>
#include <memory>

namespace ObWebSock {

namespace details {
struct ClaimedSocket;
}

// An accepted connection that the server hands to its owner; the owner makes a WebSocket
// of it (which claims the socket on the I/O thread). Copies share the same connection.
class WebSockHandle {
public:
    using ClaimFn = std::function<std::shared_ptr<details::ClaimedSocket>()>;

    explicit WebSockHandle(ClaimFn fn);

    // The connection, once; empty when it was claimed before, closed for waiting too long,
    // or the server is gone. On the I/O thread only.
    std::shared_ptr<details::ClaimedSocket> Claim() const;

private:
    ClaimFn m_fn;
};

}  // namespace ObWebSock
