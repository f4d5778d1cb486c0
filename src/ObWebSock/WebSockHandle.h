#pragma once

#include <functional>
#include <memory>

#include "AsioUtils/IoContextHost.h"
#include "Platform/UniqueFd.h"

namespace ObWebSock {

struct WebSockSrvOptions;

namespace details {
struct ClaimedSocket;
}

// An accepted connection that the server hands to its owner; the owner makes a WebSocket
// of it (which claims the socket where the server does its I/O). Copies share the same
// connection.
class WebSockHandle {
public:
    using ClaimFn = std::function<std::shared_ptr<details::ClaimedSocket>()>;

    // io: the context the server accepted the connection on; the connection stays on it,
    // unless the server accepts apart (claimAnywhere): its upgrade is answered, and its I/O
    // runs, where it is claimed.
    WebSockHandle(ClaimFn fn, const AsioUtils::IoContextRef& io, bool claimAnywhere = false);

    // A connected TCP socket that no listener took (an end of a Platform::LoopbackPair whose
    // other end went to a process this one started), as a server's connection: its upgrade
    // request is read and answered where it is claimed, under the options' limits and
    // time-outs (their listening members unused). Claimed once.
    static WebSockHandle OfConnected(Platform::UniqueFd socket, const WebSockSrvOptions& options);

    // The connection, once; empty when it was claimed before, closed for waiting too long,
    // or the server is gone. On the server's I/O thread only, unless ClaimAnywhere.
    std::shared_ptr<details::ClaimedSocket> Claim() const;
    AsioUtils::IoContextRef& Io() const { return *m_io; }
    bool ClaimAnywhere() const { return m_claimAnywhere; }

private:
    ClaimFn m_fn;
    std::shared_ptr<AsioUtils::IoContextRef> m_io;
    bool m_claimAnywhere = false;
};

}  // namespace ObWebSock
