#pragma once

// The Beast stream types of the WebSocket layer. Include in .cpp files only: Beast is heavy.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "ObWebSock/details/SendAtOnceSocket.h"

namespace ObWebSock::details {

// A plain socket bound to an I/O context's own executor: no type-erased executor and no
// timed-stream layer on every read and write. The WebSocket layer keeps its own timers
// (handshake, idle), and the connect step its own.
using WsSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
// Its sends on a message thread complete without a look at the sockets first.
using WsStream = boost::beast::websocket::stream<SendAtOnceSocket<WsSocket>>;

// The fixed product texts of the handshake headers.
inline constexpr const char* c_userAgent = "Boost.Beast/345 ob-vdi-websocket";
inline constexpr const char* c_serverName = "Boost.Beast/345 ob-vdi-websocket-srv";

}  // namespace ObWebSock::details
