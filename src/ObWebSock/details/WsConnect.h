#pragma once

// Include in .cpp files only (Beast types).

#include <functional>
#include <memory>

#include "AsioUtils/IoContextHost.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsConnectResult.h"
#include "Utils/IBasicInterface.h"

namespace ObWebSock {
struct WebSockOptions;
}

namespace ObWebSock::details {

using ConnectCallback = std::function<void(const ConnectResult&)>;

// Opens the client side of a connection on the I/O thread: resolves the server's host,
// connects within the connect time-out, then performs the WebSocket handshake within the
// handshake time-out, and reports the outcome exactly once through cb (never from inside
// this call). Destroying the connector earlier drops every outstanding completion and
// reports nothing. The stream must outlive the connector.
std::unique_ptr<Utils::IVirtualDestroy> CreateWsConnect(AsioUtils::IoContextRef& io, const WebSockOptions& options,
                                                        WsStream& stream, const ConnectCallback& cb);

}  // namespace ObWebSock::details
