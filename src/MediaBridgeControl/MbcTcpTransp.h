#pragma once

// The media-bridge byte stream over plain TCP, for the TCP run modes: a client that connects
// to a given address, and a server that runs one accepted connection at a time (a second
// client is closed at once). The bytes go as they are; the one in-band item is the 17-byte
// disconnect command c_tcpDisconnectCommand, taken as such only when one received piece
// is exactly those bytes. Both live on the message thread that calls the factory.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "MediaBridgeControl/MbcTransport.h"

namespace ObLogV2 {
class Log;
}
namespace ObNet {
class HostAddr;
}

namespace MediaBridgeControl {

inline constexpr const char* c_tcpDisconnectCommand = "TcpTranspCmd Disc";

struct TcpLinkOptions {
    // A client only: after a failed attempt or a lost connection it connects again, first
    // after c_firstReconnectMs, then twice as long after each failed attempt up to
    // c_maxReconnectMs; the state becomes Disconnected (it comes up again), not FatalError,
    // and the failed attempts are no change of state.
    // A disconnect asked for (Disconnect, the far side's disconnect command) stays.
    bool m_reconnect = false;
    // A connection whose peer takes nothing of what waits for it for this long is closed
    // ("The peer has read nothing for ... ms"), as a stalled WebSocket peer is; and while
    // the user holds receiving (HoldReceive), for however long, the link is still read each
    // time it has been held for a fifth of the limit (at most 2 s) less than it, until its
    // peer has sent again, what comes being kept for the user: this side never leaves its
    // peer's sends unread that long itself, and the user gets nothing while it holds. 0:
    // neither (a hold then holds the link's reading too, for as long as it lasts).
    std::chrono::milliseconds m_stallLimit{0};
    // A server only: its peer check runs on a check thread of its own, so that a slow one
    // holds up nothing on this thread; false: on this thread, for a check that reads only
    // this process and a peer whose first sends must not meet a link that is not up yet.
    bool m_peerCheckOffThread = true;

    static constexpr int c_firstReconnectMs = 50;
    static constexpr int c_maxReconnectMs = 3200;
};

std::unique_ptr<IMbcTransp> CreateTcpTransp(ObLogV2::Log& log, const ObNet::HostAddr& server,
                                            IMbcTranspEvents& events, const TcpLinkOptions& options = {});

// Whether an accepted connection (our end, the peer's end) may be served; false closes it.
using TcpPeerCheck = std::function<bool(const ObNet::HostAddr& local, const ObNet::HostAddr& peer)>;

// Listens on 127.0.0.1 (or on bindHost, which widens it) at port (0: the system chooses);
// listenAddr, when given, receives the listening address. A failure to listen ends in
// FatalError "Can't listen", announced after the factory has returned. A connection the
// peer check refuses is closed and changes nothing; without a check every peer is served.
std::unique_ptr<IMbcTransp> CreateTcpSrvTransp(ObLogV2::Log& log, int port, IMbcTranspEvents& events,
                                               ObNet::HostAddr* listenAddr, const std::string& bindHost = "127.0.0.1",
                                               TcpPeerCheck peerCheck = {}, const TcpLinkOptions& options = {});

}  // namespace MediaBridgeControl
