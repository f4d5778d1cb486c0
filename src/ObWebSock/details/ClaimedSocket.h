#pragma once

// Include in .cpp files only (Asio types).

#include <memory>
#include <string>

#include "Platform/UniqueFd.h"

#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsSocketImpl.h"

namespace ObWebSock::details {

// A connection taken out of the server's pending list, with the limits the server set for
// its WebSocket upgrade and messages: upgraded (m_stream), or, from a server that accepts
// apart, its socket out of any I/O context and the upgrade request read from it so far, for
// the claimer to answer on its own context.
struct ClaimedSocket {
    std::unique_ptr<WsStream> m_stream;
    AcceptedSocketSettings m_settings;
    Platform::UniqueFd m_socket;
    bool m_v6 = false;
    std::string m_request;
};

}  // namespace ObWebSock::details
