#include "ObWebSock/WebSockSrvOptions.h"

#include <fmt/format.h>

#include "ObWebSock/details/WsBeastUtils.h"

namespace ObWebSock {

std::string WebSockSrvOptions::ToString() const {
    return fmt::format("Address to listen '{}' serverName '{}' has SSL cfg '{}'", details::AddrDetailsText(m_listenAddr),
                       m_serverName, m_sslCfg ? "true" : "false");
}

}  // namespace ObWebSock
