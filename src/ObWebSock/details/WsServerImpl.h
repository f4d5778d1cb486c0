#pragma once

#include <memory>

#include "AsioUtils/IoContextHost.h"
#include "ObWebSock/WebSockSrvOptions.h"
#include "ObWebSock/details/WsSrvEvent.h"
#include "Utils/IBasicInterface.h"

namespace ObWebSock::details {

// The listening half of a server, on the I/O thread only: listens on the options'
// address, accepts one connection after another, takes its WebSocket upgrade (a bounded
// list, each within the handshake time-out), keeps each upgraded connection in a bounded
// pending list until a handle claims it, and reports Listen, then Connected events through
// events (Connected only for an upgraded connection).
// Throws on a failed set-up (boost::system::system_error naming the failed call, or
// WsErrorException when its own address cannot be read).
std::unique_ptr<Utils::IVirtualDestroy> CreateWsServerImpl(AsioUtils::IoContextRef& io,
                                                           const WebSockSrvOptions& options,
                                                           const WsSrvEventRef& events);

}  // namespace ObWebSock::details
