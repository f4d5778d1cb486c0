#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "ObNet/HostAddr.h"
#include "ObWebSock/SslConfig.h"
#include "Platform/UniqueFd.h"

namespace ObWebSock {

// The largest message a connection accepts by default: far above the largest message
// the bridge sends (a few MiB of JSON), low enough that a peer cannot make us buffer
// without bound. A larger message closes that connection with a logged reason.
constexpr std::size_t c_defaultReadMessageMax = 64 * 1024 * 1024;

// The most payload bytes that may wait behind the message being written; one more ends
// the connection with "SendQueueLimitReachedError" (the messages come back). Its owner is
// told of a backlog long before (IWebSockEvents::WsOnBacklog), so a feeder that pauses on
// that never meets it.
constexpr std::size_t c_defaultSendQueueBytesMax = 32 * 1024 * 1024;

// How long a peer may leave a write of ours untaken (its socket full) before the connection
// ends with "PeerNotReadingError"; zero: as long as it likes. A slow reader makes progress
// and is never cut; one that stopped reading would otherwise hold its backlog for ever.
constexpr std::chrono::milliseconds c_defaultStallLimit{30000};

// The time a client gets to connect, and then to complete the WebSocket handshake.
constexpr std::chrono::milliseconds c_defaultClientTimeout{30000};

// A client's look at the server it reached, given our end and the server's: nothing when the
// server may be talked to, else why not.
using ServerCheck =
    std::function<std::optional<std::string>(const ObNet::HostAddr& ours, const ObNet::HostAddr& server)>;

// What a client connection is made from.
struct WebSockOptions {
    explicit WebSockOptions(int port) : m_serverAddr(ObNet::HostAddr::LoopbackV4, port) {}

    ObNet::HostAddr m_serverAddr;
    // Appended to the request target ("/?k=v&..."), values percent-encoded; keys and values
    // with CR or LF are refused.
    std::map<std::string, std::string> m_queryParams;
    // Set on the handshake request after the library's own fields (a name given here
    // replaces the same field); names or values with CR or LF are refused.
    std::map<std::string, std::string> m_extraHandshakeHeaders;
    // Must stay empty: TLS is not built (a connection asked for it fails with an error).
    boost::shared_ptr<SockSslConfig> m_sslCfg;

    std::size_t m_readMessageMax = c_defaultReadMessageMax;
    std::size_t m_sendQueueBytesMax = c_defaultSendQueueBytesMax;
    std::chrono::milliseconds m_stallLimit = c_defaultStallLimit;
    std::chrono::milliseconds m_connectTimeout = c_defaultClientTimeout;
    std::chrono::milliseconds m_handshakeTimeout = c_defaultClientTimeout;
    // Asked once the connection is made, before anything is written to it (the upgrade request
    // included): a refusal ends the connection with an UntrustedServerError that carries it.
    // Runs on the shared I/O thread, so it must be quick. Empty: any server is talked to.
    ServerCheck m_serverCheck;
    // A connected TCP socket to speak over in place of connecting to m_serverAddr (an end of
    // a Platform::LoopbackPair the process was handed); the first connection made with these
    // options takes it (copies share it), a later one fails. Empty: the connection is made.
    std::shared_ptr<Platform::UniqueFd> m_connected;
};

}  // namespace ObWebSock
