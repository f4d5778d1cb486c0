/*
 * Holds the outcome of a connection attempt: either its error or the connection's two addresses.
 */
#pragma once

#include <variant>

#include "ObNet/HostAddr.h"
#include "ObWebSock/WsError.h"

namespace ObWebSock::details {

namespace Connect {

struct Error {
    WsError m_error;
};

// Reported only once the WebSocket handshake has succeeded, not at the TCP connect.
struct Connected {
    ObNet::HostAddr m_local;
    ObNet::HostAddr m_remote;
};

}  // namespace Connect

using ConnectResult = std::variant<Connect::Error, Connect::Connected>;

}  // namespace ObWebSock::details
