#pragma once

// The engine of one WebSocket connection, on the shared I/O thread. Create, use and destroy
// it there only. Include in .cpp files only (Asio types).

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "AsioUtils/IoContextHost.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/details/IWsSocket.h"
#include "ObWebSock/details/WsEvent.h"

namespace ObWebSock::details {

// The engine as its creator holds it: the owner's reference comes from the engine's own
// host, so calls through it stop when the engine is destroyed.
class IWsSocketEngine : public IWsSocket {
public:
    virtual WsSocketRef MakeRef() = 0;
};

// The limits of an accepted connection (the server's side of the handshake).
struct AcceptedSocketSettings {
    std::size_t m_readMessageMax = c_defaultReadMessageMax;
    std::chrono::milliseconds m_handshakeTimeout{30000};
    std::chrono::milliseconds m_idleTimeout{300000};
};

// The most messages that wait behind the one being written.
constexpr std::size_t c_sendQueueLimit = 64;

// A client connection to options.m_serverAddr; connects at once.
std::unique_ptr<IWsSocketEngine> CreateClientWsSocket(AsioUtils::IoContextRef& io, const WebSockOptions& options,
                                                      const WsEventRef& events);

// The server side of an accepted TCP connection; accepts the upgrade request at once.
std::unique_ptr<IWsSocketEngine> CreateAcceptedWsSocket(AsioUtils::IoContextRef& io,
                                                        boost::asio::ip::tcp::socket socket,
                                                        const WsEventRef& events,
                                                        const AcceptedSocketSettings& settings);

}  // namespace ObWebSock::details
