#pragma once

// Include in .cpp files only (Asio types).

#include <boost/asio/ip/tcp.hpp>

#include "ObWebSock/details/WsSocketImpl.h"

namespace ObWebSock::details {

// An accepted TCP connection taken out of the server's pending list, with the limits the
// server sets for its WebSocket handshake and messages.
struct ClaimedSocket {
    boost::asio::ip::tcp::socket m_socket;
    AcceptedSocketSettings m_settings;
};

}  // namespace ObWebSock::details
