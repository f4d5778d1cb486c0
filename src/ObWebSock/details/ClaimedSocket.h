#pragma once

// Include in .cpp files only (Asio types).

#include <memory>

#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsSocketImpl.h"

namespace ObWebSock::details {

// An upgraded connection taken out of the server's pending list, with the limits the
// server set for its WebSocket upgrade and messages.
struct ClaimedSocket {
    std::unique_ptr<WsStream> m_stream;
    AcceptedSocketSettings m_settings;
};

}  // namespace ObWebSock::details
