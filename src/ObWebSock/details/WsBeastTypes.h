#pragma once

// The Beast stream types of the WebSocket layer. Include in .cpp files only: Beast is heavy.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace ObWebSock::details {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// The fixed product texts of the handshake headers.
inline constexpr const char* c_userAgent = "Boost.Beast/345 ob-vdi-websocket";
inline constexpr const char* c_serverName = "Boost.Beast/345 ob-vdi-websocket-srv";

}  // namespace ObWebSock::details
