#pragma once

// Include in .cpp files only (Beast types).

#include "ObNet/HostAddr.h"
#include "ObWebSock/WsError.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "Utils/Result.h"

namespace ObWebSock::details {

using AddrResult = Utils::ResultTx<ObNet::HostAddr, WsError, 0>;

// The local or remote end of the stream's socket (or the acceptor's bound address); a
// failure is a WsError with the step word "local_endpoint failed" or "remote_endpoint failed".
AddrResult LocalHostInf(const WsStream& stream);
AddrResult RemoteHostInf(const WsStream& stream);
AddrResult LocalHostInf(const boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace ObWebSock::details
