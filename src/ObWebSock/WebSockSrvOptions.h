#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "ObNet/HostAddr.h"
#include "ObWebSock/SockAddrInfo.h"
#include "ObWebSock/SslConfig.h"
#include "ObWebSock/WebSockOptions.h"
#include "Platform/UniqueFd.h"

namespace ObWebSock {

class AcceptRates;
class RefusalHolds;

// The time an accepted connection gets to complete the WebSocket upgrade: a real client
// sends its request at once, so a few seconds end a silent connection soon.
constexpr std::chrono::milliseconds c_defaultUpgradeTimeout{5000};

struct WebSockSrvOptions {
    // A numeric host (never resolved); local peers only unless a wider host is given.
    ObNet::HostAddr m_listenAddr{ObNet::HostAddr::LoopbackV4, 0};
    // A listening socket handed over (by the service manager, which keeps the port while the
    // process is down): served in place of m_listenAddr, the server taking a copy of its own
    // (the queues below beside it where the socket shares its port, SO_REUSEPORT; else it
    // alone). Empty: the server binds m_listenAddr.
    std::shared_ptr<const Platform::UniqueFd> m_handedSocket;
    std::string m_serverName;  // for the log
    // Must stay empty: TLS is not built; a server asked for it reports an error instead.
    boost::shared_ptr<SockSrvSslConfig> m_sslCfg;

    std::size_t m_readMessageMax = c_defaultReadMessageMax;
    std::size_t m_sendQueueBytesMax = c_defaultSendQueueBytesMax;  // per connection
    std::chrono::milliseconds m_stallLimit = c_defaultStallLimit;   // per connection
    // Accepted connections in the WebSocket upgrade: at most this many (a newcomer closes
    // the oldest), each for at most m_handshakeTimeout. Only an upgraded connection reaches
    // the owner, so a silent one never takes the place of an established one.
    std::size_t m_maxUpgradingSockets = 64;
    std::chrono::milliseconds m_handshakeTimeout = c_defaultUpgradeTimeout;
    // Upgraded connections that the owner has not claimed yet: at most this many wait (a
    // flood of connections cannot use up descriptors), each at most this long.
    std::size_t m_maxPendingSockets = 64;
    std::chrono::milliseconds m_pendingTimeout{30000};
    // The account of an accepted connection's peer, asked once at the accept on the
    // server's thread (so it must be cheap); nothing when the peer is gone. With it, one
    // account may have at most m_maxWaitingPerAccount connections in the upgrade or waiting
    // to be claimed, so that its flood cannot take the places above from the others: one
    // more is closed at once, before its upgrade. Empty: accounts are not counted.
    std::function<std::optional<std::uint32_t>(const SockAddrInfo&)> m_peerAccount;
    std::size_t m_maxWaitingPerAccount = 16;
    // With accounts counted: at most this many connections of one account accepted a second
    // (as many at once), a further one closed at once, before its upgrade; root's are not
    // counted. Whatever a flood costs the owner then has a bound per account. Zero: no bound.
    std::size_t m_acceptsPerSecondPerAccount = 0;
    // With accounts counted: the rates of the host's listeners together (AcceptRates), in place
    // of the bound above; one more over them is closed at once, before its upgrade.
    std::shared_ptr<AcceptRates> m_acceptRates;
    // With accounts counted: the connections back the owner awaits come here
    // (AcceptRates::SetAwaited): so many of an account's pass uncounted, and no newcomer closes
    // them (nor root's, anywhere) to make room in the upgrade or among those waiting.
    bool m_awaitedComeBack = false;
    // With accounts counted: a connection refused over the rates with the holds' backlog behind
    // it in its accept queue is answered only after the holds' time while they have room (else
    // at once). Empty: answered at once.
    std::shared_ptr<RefusalHolds> m_refusalHolds;
    std::chrono::milliseconds m_idleTimeout{300000};
    // Listening sockets on the port, each with a kernel accept queue of its own (of at most
    // net.core.somaxconn connections), all drained by the server's thread. Where floods keep more
    // connections in flight than one queue holds, the queue stays full however fast it is
    // drained and a newcomer's connection attempt is dropped (retried by its kernel after 1, 3,
    // 7 s); with more queues it waits its turn instead. The kernel spreads the connections over
    // them by their addresses. A port another socket holds still fails with "address in use".
    std::size_t m_listenQueues = 1;
    // Accepted apart: the server accepts, counts and takes each connection's upgrade request on
    // the process's shared I/O thread, and the endpoint that claims a connection answers the
    // request on its owner's thread, where the connection's I/O runs from then on (the handle
    // may be claimed on any thread). A flood of connections then costs the owner's thread only
    // the ones it claims. Off: everything on the owner's thread.
    bool m_acceptApart = false;

    // "Address to listen '...' serverName '...' has SSL cfg 'false'" ("Handed listening socket
    // serverName ..." for a handed one).
    std::string ToString() const;
};

}  // namespace ObWebSock
