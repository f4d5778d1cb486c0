/*
 * Carries a server's events to one callback: an error, a listening address or a connection travels
 * as a single variant value, and the receiver tells them apart by the alternative held.
 */
#pragma once

#include <functional>
#include <variant>

#include "ObNet/HostAddr.h"
#include "ObWebSock/WebSockHandle.h"
#include "ObWebSock/WsError.h"
#include "Utils/CrossThreadRef.h"

namespace ObWebSock::details {

namespace SrvEvents {

struct Error {
    WsError m_error;
};

struct Listen {
    ObNet::HostAddr m_addr;
};

struct Connected {
    WebSockHandle m_handle;
};

}  // namespace SrvEvents

using WsSrvEvent = std::variant<SrvEvents::Error, SrvEvents::Listen, SrvEvents::Connected>;
using WsSrvEventRef = Utils::CtRefImpl::CrossThreadRef<std::function<void(const WsSrvEvent&)>>;

}  // namespace ObWebSock::details
