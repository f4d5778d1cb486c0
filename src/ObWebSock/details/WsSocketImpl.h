#pragma once

// The engine of one WebSocket connection, on the thread that runs its I/O context (its
// owner's message thread, or the shared I/O thread). Create, use and destroy it there
// only. Include in .cpp files only (Asio types).

#include <chrono>
#include <cstddef>
#include <memory>

#include "AsioUtils/IoContextHost.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "ObWebSock/details/IWsSocket.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsEvent.h"

namespace ObWebSock::details {

// The engine as its creator holds it: the owner's reference comes from the engine's own
// host, so calls through it stop when the engine is destroyed.
class IWsSocketEngine : public IWsSocket {
public:
    virtual WsSocketRef MakeRef() = 0;
};

// The limits of an accepted connection (the server's side of the upgrade, then its messages).
struct AcceptedSocketSettings {
    std::size_t m_readMessageMax = c_defaultReadMessageMax;
    std::size_t m_sendQueueBytesMax = c_defaultSendQueueBytesMax;
    std::chrono::milliseconds m_stallLimit = c_defaultStallLimit;
    std::chrono::milliseconds m_handshakeTimeout = c_defaultUpgradeTimeout;
    std::chrono::milliseconds m_idleTimeout{300000};
};

// Messages waiting behind the one being written: at the high-water mark (or a quarter of the
// byte bound) the owner hears of a backlog, at the low-water mark (and a sixteenth of the
// byte bound) that it has drained. A feeder paused in between keeps the queue near the mark.
constexpr std::size_t c_sendQueueHighWater = 64;
constexpr std::size_t c_sendQueueLowWater = 16;
// The hard bound of the count (the bytes have theirs, m_sendQueueBytesMax): one more is
// refused. Far above the mark, for what a paused feeder still has on its way.
constexpr std::size_t c_sendQueueLimit = 16384;

// A client connection to options.m_serverAddr; connects at once.
std::unique_ptr<IWsSocketEngine> CreateClientWsSocket(AsioUtils::IoContextRef& io, const WebSockOptions& options,
                                                      const WsEventRef& events);

// The limits and time-outs a server's options give each connection it accepts.
AcceptedSocketSettings SettingsOf(const WebSockSrvOptions& options);

// Sets the settings' limits and time-outs and the answer's Server header on the stream of
// an accepted connection, before its upgrade request is taken.
void PrepareAcceptedStream(WsStream& stream, const AcceptedSocketSettings& settings);

// The server side of a connection whose upgrade has completed (the stream was prepared
// with the same settings); reports Connected and reads, from the I/O thread's next turn.
std::unique_ptr<IWsSocketEngine> CreateAcceptedWsSocket(AsioUtils::IoContextRef& io,
                                                        std::unique_ptr<WsStream> upgraded,
                                                        const WsEventRef& events,
                                                        const AcceptedSocketSettings& settings);

struct ClaimedSocket;

// The server side of a connection claimed from a server that accepts apart: its socket joins
// this context, its upgrade request is answered here (Connected once done, or the failure),
// then it reads.
std::unique_ptr<IWsSocketEngine> CreateClaimedWsSocket(AsioUtils::IoContextRef& io, ClaimedSocket& claimed,
                                                       const WsEventRef& events);

}  // namespace ObWebSock::details
